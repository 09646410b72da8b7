#!/bin/sh
# Dependencies between the source folders run one way: api -> modules -> core -> dsp.
# Fails when a file in core/ or dsp/ includes a module's (or api's) header, or a
# module includes a header of api/.
#   check_includes.sh [src dir]
set -u
src=${1:-"$(dirname "$0")/../src"}
modules='aec|cb|dmnr|ndc|mainroutine|frontend|epl|param'
status=0
report() {
    # $1: folders to look in, $2: folders they must not include
    for dir in $1; do
        [ -d "$src/$dir" ] || continue
        hits=$(grep -REn "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($2)/" "$src/$dir" || true)
        if [ -n "$hits" ]; then
            echo "$dir/ includes a header it must not (one of $2):"
            echo "$hits" | sed "s#^$src/#  #"
            status=1
        fi
    done
}
report "core dsp" "aec|cb|dmnr|ndc|mainroutine|frontend|epl|api"
report "$(echo "$modules" | tr '|' ' ')" "api"
[ "$status" -eq 0 ] && echo "include directions: api -> modules -> core -> dsp"
exit "$status"
