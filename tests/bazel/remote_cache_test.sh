#!/bin/sh
# The Bazel rules of bazel/ against a remote HTTP cache: a workspace of the test pictures is
# built twice, from two fresh output bases, against a WebDAV cache that nginx serves on
# 127.0.0.1 (started and stopped here). The second build must run no action (every one a
# remote cache hit), every texture must be the bytes of a direct paltex run, and an action
# that reads a file it does not declare must fail in Bazel's sandbox.
#
#   remote_cache_test.sh SOURCE_DIR PALTEX TPL2PNG WORK_DIR
# Exits with 77 (skipped) where bazel or nginx is missing.
set -eu
source_dir=$1 paltex=$2 tpl2png=$3 work=$4
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
source_dir=$(cd "$source_dir" && pwd) paltex=$(absolute "$paltex") tpl2png=$(absolute "$tpl2png")
for tool in bazel nginx; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "$tool is not installed (Debian: bazel-bootstrap, nginx-light): skipped"
        exit 77
    fi
done

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
ws=$work/workspace cache=$work/cache direct=$work/direct
mkdir -p "$ws/bazel" "$ws/tools" "$ws/art" "$ws/probe" "$cache" "$direct/frames" "$work/nginx/logs"
cp "$source_dir/bazel/BUILD.bazel" "$source_dir/bazel/paltex.bzl" "$ws/bazel/"
cp "$paltex" "$ws/tools/paltex"
cp "$tpl2png" "$ws/tools/tpl2png"
echo 'exports_files(["paltex", "tpl2png"])' >"$ws/tools/BUILD.bazel"
: >"$ws/WORKSPACE"
printf 'GIMP Palette\n#\n  0   0   0\n255 255 255\n200  40  30\n 30 160  60\n 40  60 200\n' >"$ws/art/level.gpl"

# Every test picture paltex converts with its defaults, each a rule; the first few also with
# options, with the palette file, and with one palette over four of them.
{
    echo 'load("//bazel:paltex.bzl", "paltex_texture", "paltex_shared_textures", "tpl2png_preview")'
    echo 'P = "//tools:paltex"'
} >"$ws/BUILD.bazel"
rules=0 count=0 frames=""
for picture in "$source_dir"/tests/data/*.png "$source_dir"/tests/data/*.tga; do
    base=${picture##*/}
    name=$(echo "$base" | tr '.' '_')
    "$paltex" -q -o "$direct/$name.TPL" -- "$picture" >/dev/null 2>&1 || continue
    cp "$picture" "$ws/art/$base"
    echo "paltex_texture(name = \"$name\", src = \"art/$base\", paltex = P)" >>"$ws/BUILD.bazel"
    rules=$((rules + 1)) count=$((count + 1))
    if [ $count -le 4 ]; then
        "$paltex" -q --colors 8 --dither=ordered -o "$direct/${name}_8.TPL" -- "$picture"
        "$paltex" -q -fp "$ws/art/level.gpl" --dither -o "$direct/${name}_level.TPL" -- "$picture" 2>/dev/null
        echo "paltex_texture(name = \"${name}_8\", src = \"art/$base\", options = [\"--colors\", \"8\", \"--dither=ordered\"], paltex = P)" >>"$ws/BUILD.bazel"
        echo "paltex_texture(name = \"${name}_level\", src = \"art/$base\", palette = \"art/level.gpl\", options = [\"--dither\"], paltex = P)" >>"$ws/BUILD.bazel"
        frames="$frames \"art/$base\","
        rules=$((rules + 2))
    fi
done
echo "paltex_shared_textures(name = \"frames\", srcs = [$frames], options = [\"--colors\", \"16\"], paltex = P)" >>"$ws/BUILD.bazel"
echo "tpl2png_preview(name = \"preview\", src = \":${name}\", scale = 3, tpl2png = \"//tools:tpl2png\")" >>"$ws/BUILD.bazel"
rules=$((rules + 2))
last=$name
(cd "$ws/art" && eval "set -- $(echo "$frames" | tr -d ',' | sed 's|art/||g')" && "$paltex" -q --shared --colors 16 -d "$direct/frames" -- "$@")
"$tpl2png" --scale 3 -o "$direct/preview.png" "$direct/$last.TPL" >/dev/null

# An action that reads a palette it does not declare: not part of //...
cat >"$ws/probe/BUILD.bazel" <<'PROBE'
genrule(
    name = "undeclared",
    srcs = ["//:art/im_rgb.tga"],
    outs = ["undeclared.TPL"],
    cmd = "$(location //tools:paltex) -q -fp art/level.gpl -o $@ -- $(location //:art/im_rgb.tga)",
    tools = ["//tools:paltex"],
    tags = ["manual"],
)
PROBE
echo 'exports_files(glob(["art/*"]))' >>"$ws/BUILD.bazel"

# The cache: nginx with WebDAV PUT, on a free port.
write_conf() {
cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
user root;
events { worker_connections 64; }
http {
    access_log $work/nginx/logs/access.log;
    client_body_temp_path $work/nginx/body;
    server {
        listen 127.0.0.1:$port;
        root $cache;
        location / {
            dav_methods PUT;
            create_full_put_path on;
            client_max_body_size 0;
        }
    }
}
CONF
}
stop() {
    for base in one two probe; do
        [ -d "$work/$base" ] && bazel --output_user_root="$work/root" --output_base="$work/$base" shutdown >/dev/null 2>&1 || true
    done
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" -s stop 2>/dev/null || true
}
trap stop EXIT
started=0
for attempt in 1 2 3 4 5; do
    port=$((20000 + ($$ * 7 + attempt * 1009) % 30000))
    write_conf
    if nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" 2>/dev/null; then
        started=1
        break
    fi
done
if [ $started = 0 ]; then
    cat "$work/nginx/logs/error.log"
    echo "nginx did not start"
    exit 1
fi

build() {  # build OUTPUT_BASE LOG
    (cd "$ws" && bazel --output_user_root="$work/root" --output_base="$work/$1" build \
        --remote_cache="http://127.0.0.1:$port" --spawn_strategy=sandboxed --symlink_prefix=/ //... >"$work/$2" 2>&1) || {
        cat "$work/$2"
        echo "the build from the output base $1 failed"
        exit 1
    }
}
build one first.log
build two second.log

failed=0
summary=$(grep -E '^INFO: [0-9]+ processes' "$work/second.log" || true)
echo "first build: $(grep -E '^INFO: [0-9]+ processes' "$work/first.log" || true)"
echo "second build: $summary"
case $summary in
    *"$rules remote cache hit"*) ;;
    *) echo "the second build did not take all $rules actions from the cache"; failed=1 ;;
esac
case $summary in
    *sandbox* | *local* | *worker*) echo "the second build ran actions"; failed=1 ;;
esac

bin=$(cd "$ws" && bazel --output_user_root="$work/root" --output_base="$work/two" info bazel-bin 2>/dev/null)
compared=0
for texture in "$direct"/*.TPL "$direct"/frames/*.TPL; do
    built=$bin/${texture#"$direct"/}
    if ! cmp -s "$texture" "$built"; then
        echo "${texture#"$direct"/} differs from paltex's direct run"
        failed=1
    fi
    compared=$((compared + 1))
done
cmp -s "$direct/preview.png" "$bin/preview.png" || { echo "preview.png differs from tpl2png's"; failed=1; }
echo "$compared textures and a preview compared with direct runs"

# The sandbox: a palette read without being declared is not there.
if (cd "$ws" && bazel --output_user_root="$work/root" --output_base="$work/probe" build \
        --spawn_strategy=sandboxed --symlink_prefix=/ //probe:undeclared >"$work/probe.log" 2>&1); then
    echo "an action that reads an undeclared palette succeeded: the actions are not sandboxed"
    failed=1
elif ! grep -q "Can not find palette file art/level.gpl" "$work/probe.log"; then
    cat "$work/probe.log"
    echo "the undeclared palette's action failed otherwise than by the missing file"
    failed=1
fi
exit $failed
