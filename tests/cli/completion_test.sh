#!/bin/bash
# The bash completion in a plain bash, without the bash-completion package's helpers: each case
# completes the last of its words and compares what is offered.
# Usage: completion_test.sh COMPLETION_SCRIPT KORRIN_BINARY
set -u
script=$(realpath "$1")
korrin_dir=$(dirname "$(realpath "$2")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/image.hex" "$dir/image2.hex" "$dir/notes.txt"

failed=0
sorted() {
    tr ' ' '\n' <<<"$1" | sort | tr '\n' ' '
}

# expect OFFERED WORD...: completing the words korrin WORD... offers OFFERED (in any order).
expect() {
    local offered=$1
    shift
    local got
    got=$(cd "$dir" && PATH="$korrin_dir:$PATH" bash --norc --noprofile -c '
        source "$0" || exit 1
        COMP_WORDS=(korrin "$@")
        COMP_CWORD=$#
        _korrin korrin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        echo "${COMPREPLY[*]}"' "$script" "$@" 2>&1)
    if [[ $(sorted "$got") != $(sorted "$offered") ]]; then
        echo "korrin $* <TAB>: expected \"$offered\", got \"$got\""
        failed=1
    fi
}

expect "program" pro
expect "devices" dev
expect "--hwconfig" info --hw
expect "--port --post-open-delay" --po
expect "0 1 2 3 4 5" info --hwconfig ""
expect "auto all none" program --erase ""
expect "read write" eeprom ""
expect "image.hex image2.hex" program im
expect "notes.txt" log no
expect "--verify" program image.hex --veri
expect "hex elf srec bin" program image.hex --format ""
expect "--allow-lock" program image.hex --allow
expect "image-info" image
expect "check-board" check
expect "--write-test" check-board --wr
expect "image.hex image2.hex" image-info im
expect "LPC1769 LPC1768 LPC1767 LPC1766 LPC1765 LPC1764 LPC1763" info --device LPC176

exit $failed
