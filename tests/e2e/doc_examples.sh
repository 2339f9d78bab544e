#!/bin/sh
# Every example command of the README and the docs/ documents (their indented blocks that
# start with build/bin/) and of the manual pages (their EXAMPLES) runs as written, in order,
# in a scratch directory, and every link between the documents leads to a file: /tmp/ becomes
# the scratch directory and build/bin/ the build's programs. An example run in the terminal is
# run headless with the same options and the keys a user would type (--record,
# which needs a terminal, left out). Each block must end with status 0, and every run in it
# must end with its program's exit code 0 and no incomplete installation.
# Usage: doc_examples.sh SOURCE_DIR BIN_DIR
set -u
src=$1
bin=$2
. "$(dirname "$0")/common.sh"

# The commands: the build's tools, and a kalorix-pc that runs a terminal example headless.
mkdir -p "$work/bin" "$work/blocks"
for tool in kalorix-sample kalorix-view kalorix-archive kalorix-install kalorix-respack \
            kalorix-lookup; do
  ln -s "$bin/$tool" "$work/bin/$tool"
done
cat >"$work/bin/kalorix-pc" <<EOF
#!/bin/sh
# kalorix-pc, with the keys of a terminal example when it has none.
case " \$* " in
  *" --keys "*) exec "$bin/kalorix-pc" "\$@" ;;
esac
case "\$*" in
  *D=*archive*) keys='Enter n Enter Enter {disk B 2} Enter {disk B 3} Enter Enter Enter' ;;
  *B=*:720K*) keys='Enter n Enter Enter {disk B 2} Enter Enter' ;;
  *RESPACK.EXE*) keys='x' ;;
  *INSTALL.EXE*) keys='Enter y Enter Y Y Y Y Y Y Y Y Y Y Y x x' ;;
  *) echo "doc_examples: no keys for the terminal example: kalorix-pc \$*" >&2; exit 99 ;;
esac
printf '%s\n' "\$keys" >"$work/terminal.keys"
n=\$(ls "$work/tmp" | grep -c '^terminal-')
# --record FILE records a terminal run; headless it is left out.
first=1
for arg; do
  if [ -n "\$first" ]; then set --; first=; fi
  if [ "\$arg" = --record ]; then skip=1; continue; fi
  if [ -n "\${skip:-}" ]; then skip=; continue; fi
  set -- "\$@" "\$arg"
done
exec "$bin/kalorix-pc" --keys "$work/terminal.keys" --transcript "$work/tmp/terminal-\$n.jsonl" "\$@"
EOF
chmod +x "$work/bin/kalorix-pc"

# The documents' indented blocks that start with build/bin/.
for doc in "$src/README.md" "$src"/docs/*.md; do
  awk -v dir="$work/blocks" -v name="$(basename "$doc")" '
    /^    / { if (!inblock) { inblock = 1; keep = ($0 ~ /^    build\/bin\//); n++ }
              if (keep) print substr($0, 5) > (dir "/" name "-" n); next }
    { inblock = 0 }' "$doc"
done
# The manual pages' EXAMPLES: the .nf/.fi blocks, man escapes undone.
for page in "$src"/docs/man/*.1; do
  name=$(basename "$page")
  awk -v dir="$work/blocks" -v name="$name" '
    /^\.SH EXAMPLES/ { ex = 1; next }
    /^\.SH/ { ex = 0 }
    ex && /^\.nf/ { inblock = 1; n++; next }
    ex && /^\.fi/ { inblock = 0; next }
    inblock && !/^\.(RS|RE)/ { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print > (dir "/" name "-" n) }
  ' "$page"
done
for doc in README.md ARCHITECTURE.md TESTING.md; do
  ls "$work/blocks" | grep -q "^$doc-" || fail "no example block found in $doc"
done
# The documents' relative links ([text](path) and ![text](path)), anchors left out.
for doc in "$src/README.md" "$src"/docs/*.md; do
  for link in $(grep -o '](\([^)#:]*\)[)#]' "$doc" | sed 's/^](//; s/.$//'); do
    [ -e "$(dirname "$doc")/$link" ] || fail "$(basename "$doc") links to $link, which is not there"
  done
done
count=$(ls "$work/blocks" | wc -l)
[ "$count" -ge 8 ] || fail "only $count example blocks found in the README and the manual pages"

# Each document's blocks in order, in a directory of its own (a later block may use what an
# earlier one made, as the text says).
for doc in $(ls "$work/blocks" | sed 's/-[0-9]*$//' | sort -u); do
  rm -rf "$work/tmp"
  mkdir -p "$work/tmp"
  for block in $(ls "$work/blocks" | grep "^$doc-" | sort -t- -k2 -n); do
    sed -e "s#build/bin/##g" -e "s#/tmp/#$work/tmp/#g" "$work/blocks/$block" >"$work/run.sh"
    touch "$work/started"
    (cd "$work/tmp" && PATH="$work/bin:$PATH" timeout 300 sh -e "$work/run.sh" \
      >"$work/out" 2>"$work/err")
    status=$?
    [ "$status" = 0 ] || fail "$block ended with $status: $(cat "$work/blocks/$block"): $(cat "$work/err")"
    # The runs of this block: each ended with exit code 0, none incomplete.
    for t in $(cd "$work/tmp" && find . -name '*.jsonl' -newer "$work/started"); do
      tail -n 1 "$work/tmp/$t" | grep -q '"event":"end",.*"ended":"program","exit_code":0,' ||
        fail "$block: the run in $t did not end with exit code 0: $(tail -n 1 "$work/tmp/$t" | cut -c 1-100)"
      if grep -q 'Installation is incomplete' "$work/tmp/$t"; then fail "$block: $t: incomplete"; fi
    done
    printf 'example %s: ok\n' "$block"
  done
done
exit $failed
