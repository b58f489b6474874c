#!/bin/bash
# Builds the web page with Emscripten (the web preset, its editor from
# web/node_modules) into OUT_DIR/module, the calling build's own folder,
# and drives it in headless Chromium against the commands built in BIN_DIR.
#   run_browser_test.sh SOURCE_DIR BIN_DIR OUT_DIR FIND_ROM
set -euo pipefail
source_dir=$1 bin_dir=$2 out_dir=$3 find_rom=$4
cd "$source_dir"
export NODE_PATH=/usr/share/nodejs
mkdir -p "$out_dir"
cmake --preset web -B "$out_dir/module" -DBASFORGE_PAGE_TEST_HOOKS=ON > /dev/null
cmake --build "$out_dir/module" > /dev/null
# The page as shipped keeps no way in for tests.
node web/build.mjs "$out_dir/shipped-app.js"
if grep -q "basforgePage\|basforgeTiming" "$out_dir/shipped-app.js"; then
    echo "the shipped page's script holds the tests' hooks" >&2
    exit 1
fi
grep -q "basforgePage" "$out_dir/module/page/app.js"
node tests/web/browser_test.js "$out_dir/module/page" "$bin_dir" tests/images/FortyNiner.p examples "$out_dir" \
    "$find_rom" tests/editors/cases.json
