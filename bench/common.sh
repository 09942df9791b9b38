# What the store benchmarks share (sourced by bench/store-vs-sqlite.sh,
# bench/store-vs-postgres.sh and bench/bulk.sh).

# adds N: N fund company adds as case lines, F00001 up; the rows the bare programs keep
# for them are theirs (bench/bare_request.h).
adds() {
  local i
  for ((i = 1; i <= $1; i++)); do
    printf '{"func": 125001, "request": {"9198": "F%05d", "834": "青岚基金管理有限公司", "9171": "QL", "9176": "1", "9167": "1", "9169": "0", "9168": "0", "9170": "1", "9177": "0", "9175": "1"}}\n' "$i"
  done
}

# per_request HOST: the options that make HOST's run commit each request on its own:
# "--group 1" where run groups requests into transactions, nothing where it never does
# (an older build). The help is read whole first: grep -q ending early would make the
# pipe's writer fail.
per_request() {
  local help
  help=$("$1" run --help 2>&1) || true
  if grep -q -- '--group' <<<"$help"; then echo "--group 1"; fi
}

# groups HOST: "yes" when HOST's run groups requests into transactions, else "no".
groups() { if [ -n "$(per_request "$1")" ]; then echo yes; else echo no; fi; }

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
