#!/usr/bin/env bash
# Fails unless every dynamic symbol the library defines is one of its functions, under both its
# plain kr_ name and its _kr_ name, the two at the same address.
# Usage: check_exports.sh NM LIBRARY
set -euo pipefail
nm_tool=$1
library=$2

# Symbols the linker itself defines in every shared object.
linker_symbols=' _edata _end __bss_start _init _fini '

declare -A address_of
failed=0
while read -r address _type name; do
    name=${name%%@*}
    [[ $linker_symbols == *" $name "* ]] && continue
    if [[ $name != kr_* && $name != _kr_* ]]; then
        echo "exported symbol outside the interface: $name"
        failed=1
        continue
    fi
    address_of[$name]=$address
done < <("$nm_tool" -D --defined-only "$library")

if [[ -z ${address_of[kr_version]:-} ]]; then
    echo "kr_version is not exported"
    failed=1
fi
for name in "${!address_of[@]}"; do
    if [[ $name == _kr_* ]]; then
        partner=${name#_}
    else
        partner=_$name
    fi
    if [[ -z ${address_of[$partner]:-} ]]; then
        echo "$name is exported without $partner"
        failed=1
    elif [[ ${address_of[$partner]} != "${address_of[$name]}" ]]; then
        echo "$name and $partner are different functions"
        failed=1
    fi
done
exit $failed
