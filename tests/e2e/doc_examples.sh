#!/bin/sh
# Every example command of the README and the docs/ documents (their indented blocks that
# start with build/bin/) and of the manual pages (their EXAMPLES) runs as written, in order,
# in a scratch directory, and every link between the documents leads to a file: /tmp/ becomes
# the scratch directory and build/bin/ the build's programs. An example run in the terminal is
# run headless with the same options and the keys a user would type (--record,
# which needs a terminal, left out). Each block must end with status 0, every run in it with
# its program's exit code 0 and every installation complete (the outcome in the run's
# summary), and it must do what the text around it claims (the files it writes, the foods
# kept, the output shown after it). The README's blocks also run each alone in a fresh
# directory: each stands on its own, as a reader who copies one expects.
# Usage: doc_examples.sh SOURCE_DIR BIN_DIR
set -u
src=$1
bin=$2
. "$(dirname "$0")/common.sh"

# The commands: the build's tools, and a kalorix-pc that runs a terminal example headless and
# keeps the summary of every run in $work/summaries for the checks.
mkdir -p "$work/bin" "$work/blocks"
for tool in kalorix-sample kalorix-view kalorix-archive kalorix-install kalorix-respack \
            kalorix-lookup; do
  ln -s "$bin/$tool" "$work/bin/$tool"
done
cat >"$work/bin/kalorix-pc" <<EOF
#!/bin/sh
n=\$(ls "$work/summaries" | wc -l)
own=
prev=
for arg; do
  if [ "\$prev" = --summary ]; then own=\$arg; fi
  prev=\$arg
done
case " \$* " in
  *" --keys "*) ;;
  *)
    case "\$*" in
      *D=*archive*) keys='Enter n Enter Enter {disk B 2} Enter {disk B 3} Enter Enter Enter' ;;
      *B=*:720K*) keys='Enter n Enter Enter {disk B 2} Enter Enter' ;;
      *RESPACK.EXE*) keys='x' ;;
      *INSTALL.EXE*) keys='Enter y Enter Y Y Y Y Y Y Y Y Y Y Y x x' ;;
      *) echo "doc_examples: no keys for the terminal example: kalorix-pc \$*" >&2; exit 99 ;;
    esac
    printf '%s\n' "\$keys" >"$work/terminal.keys"
    t=\$(ls "$work/tmp" | grep -c '^terminal-')
    # --record FILE records a terminal run; headless it is left out.
    first=1
    for arg; do
      if [ -n "\$first" ]; then set --; first=; fi
      if [ "\$arg" = --record ]; then skip=1; continue; fi
      if [ -n "\${skip:-}" ]; then skip=; continue; fi
      set -- "\$@" "\$arg"
    done
    set -- --keys "$work/terminal.keys" --transcript "$work/tmp/terminal-\$t.jsonl" "\$@"
    ;;
esac
if [ -z "\$own" ]; then set -- --summary "$work/summaries/run-\$n.json" "\$@"; fi
"$bin/kalorix-pc" "\$@"
status=\$?
if [ -n "\$own" ] && [ -f "\$own" ]; then cp "\$own" "$work/summaries/run-\$n.json"; fi
exit \$status
EOF
chmod +x "$work/bin/kalorix-pc"

# The documents' indented blocks that start with build/bin/, and those that begin with
# "kalorix-pc: ", which show what the block before them says (DOC-N.out).
for doc in "$src/README.md" "$src"/docs/*.md; do
  awk -v dir="$work/blocks" -v name="$(basename "$doc")" '
    /^    / { if (!inblock) { inblock = 1; n++
                              keep = "-"
                              if ($0 ~ /^    build\/bin\//) keep = ""
                              if ($0 ~ /^    kalorix-pc: /) keep = ".out" }
              if (keep != "-") print substr($0, 5) > (dir "/" name "-" n keep); next }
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
count=$(ls "$work/blocks" | grep -vc '\.out$')
[ "$count" -ge 8 ] || fail "only $count example blocks found in the README and the manual pages"

# The sample hard disk's foods the user typed in, each once in a re-installed MEAL.DAT.
foods_kept() {  # BLOCK FILE
  for food in "grandma's apple pie" "lentil soup, my recipe" "protein shake, homemade"; do
    [ "$(grep -a -o "$food" "$2" | wc -l)" = 1 ] || fail "$1: '$food' is not in MEAL.DAT once"
  done
}

# What the text around a block claims it does, told by what the block runs.
claims() {  # BLOCK
  text=$(cat "$work/blocks/$1")
  m=$work/tmp/m
  case "$text" in
    *"Y Y Y Y"*"C=/tmp/m/hd "*)
      foods_kept "$1" "$m/hd/DIET/MEAL.DAT"
      # The 550 foods of the new database and the user's three.
      [ "$(wc -c <"$m/hd/DIET/MEAL.DAT")" = 64148 ] || fail "$1: MEAL.DAT is not 553 foods"
      [ -e "$m/hd/DIET/MEAL.KPT" ] && fail "$1: MEAL.KPT is left"
      [ "$m/hd/DIET/MEAL.LKP" -nt "$work/started" ] || fail "$1: LOOKUP.EXE made no MEAL.LKP" ;;
    *"C=/tmp/m/hd.img"*)
      mtype -i "$m/hd.img@@32256" ::/DIET/MEAL.DAT >"$work/meal" || fail "$1: mtype"
      foods_kept "$1" "$work/meal"
      grep -q '^MEAL     DAT     64148 ' "$work/out" || fail "$1: mdir shows no MEAL.DAT of 553 foods" ;;
    *"B=/tmp/w1.img,/tmp/w2.img,/tmp/w3.img"*)
      for disk in w1 w2 w3; do
        fsck.fat -n "$work/tmp/$disk.img" >/dev/null 2>&1 || fail "$1: fsck.fat -n finds faults on $disk.img"
      done
      grep -q '^MEAL     DAT     63800 ' "$work/out" || fail "$1: mdir shows no MEAL.DAT on w2.img" ;;
    *"D=/tmp/kalorix-sample/archive"*)
      for f in floppy1/NUTRIX3.EXE floppy2/MEAL.DAT floppy3/GUIDES3.DOC; do
        [ -f "$work/tmp/kalorix-sample/$f" ] || fail "$1: no $f"
      done ;;
    *"--record /tmp/bug.keys"*)
      for f in floppy1/NUTRIX3.EXE floppy1/MEAL.DAT floppy2/GUIDES3.DOC; do
        [ -f "$m/$f" ] || fail "$1: no $f"
      done ;;
    *"RESPACK.EXE'"*)
      [ "$m/hd/DIET/MEAL.RES" -nt "$work/started" ] || fail "$1: RESPACK.EXE wrote no MEAL.RES" ;;
  esac
  # The lines of the output shown after it, as the run said them.
  shown="$work/blocks/${1%-*}-$((${1##*-} + 1)).out"
  if [ -f "$shown" ]; then
    while IFS= read -r line; do
      grep -qxF -- "$line" "$work/out" "$work/err" || fail "$1 does not say: $line"
    done <"$shown"
  fi
}

# Runs one block in $work/tmp and checks what it did.
run_block() {  # BLOCK
  block=$1
  sed -e "s#build/bin/##g" -e "s#/tmp/#$work/tmp/#g" "$work/blocks/$block" >"$work/run.sh"
  rm -rf "$work/summaries"
  mkdir -p "$work/summaries"
  touch "$work/started"
  (cd "$work/tmp" && PATH="$work/bin:$PATH" timeout 300 sh -e "$work/run.sh" \
    >"$work/out" 2>"$work/err")
  status=$?
  [ "$status" = 0 ] || fail "$block ended with $status: $(cat "$work/blocks/$block"): $(cat "$work/err")"
  # The runs of this block: each ended with exit code 0 ...
  for t in $(cd "$work/tmp" && find . -name '*.jsonl' -newer "$work/started"); do
    tail -n 1 "$work/tmp/$t" | grep -q '"event":"end",.*"ended":"program","exit_code":0,' ||
      fail "$block: the run in $t did not end with exit code 0: $(tail -n 1 "$work/tmp/$t" | cut -c 1-100)"
  done
  # ... and each installation complete, but for one cut off on purpose (--fail KIND:N!).
  for s in "$work"/summaries/*.json; do
    [ -f "$s" ] || continue
    grep -q '"program":"INSTALL.EXE"' "$s" || continue
    grep -q '"outcome":{"result":"complete"' "$s" && continue
    grep -q -- '--fail [a-z]*:[0-9]*!' "$work/blocks/$block" && grep -q '"signal":9' "$s" && continue
    fail "$block: an installation did not end complete: $(grep -o '"outcome":[^}]*}*' "$s")"
  done
  claims "$block"
}

# Each document's blocks in order, in a directory of its own (a later block may use what an
# earlier one made, as the text says); then each of the README's alone.
for doc in $(ls "$work/blocks" | grep -v '\.out$' | sed 's/-[0-9]*$//' | sort -u); do
  rm -rf "$work/tmp"
  mkdir -p "$work/tmp"
  for block in $(ls "$work/blocks" | grep "^$doc-[0-9]*$" | sort -t- -k2 -n); do
    run_block "$block"
    printf 'example %s: ok\n' "$block"
  done
done
for block in $(ls "$work/blocks" | grep '^README.md-[0-9]*$' | sort -t- -k2 -n); do
  rm -rf "$work/tmp"
  mkdir -p "$work/tmp"
  run_block "$block"
  printf 'example %s alone: ok\n' "$block"
done
exit $failed
