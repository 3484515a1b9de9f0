#!/bin/sh
# Runs page_test.js with playwright-core installed (once) in the build's own folder; the
# browser is the system's Chromium, never a download.
set -eu
folder=$1; shift
if [ ! -d "$folder/node_modules/playwright-core" ]; then
    mkdir -p "$folder"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$folder" --no-save --no-audit \
        --no-fund --loglevel=error playwright-core@1 >/dev/null
fi
NODE_PATH="$folder/node_modules" exec node "$(dirname "$0")/page_test.js" "$@"
