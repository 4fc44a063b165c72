#!/bin/sh
# run_from_private_folder.sh RENDERER SUPPRESSIONS TEST [ARGS...]: runs TEST
# with the renderer and the leak suppressions in a folder that only root may
# enter, as a build in a clone under /root (mode 700) is: a test that runs
# the renderer as another user must not depend on where the build lies.
set -eu
renderer=$1 suppressions=$2
shift 2
folder=$(mktemp -d /tmp/qeltone-private.XXXXXX)
trap 'rm -rf -- "$folder"' EXIT
chmod 700 "$folder"
cp -- "$renderer" "$suppressions" "$folder/"
QELTONE_BUILD_DIR=$folder LSAN_OPTIONS=suppressions=$folder/$(basename -- "$suppressions"):print_suppressions=0 "$@"
