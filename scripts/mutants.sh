#!/usr/bin/env bash
# Random mutants: whether the tests hold where nobody aimed them. Where plant-faults.sh
# plants chosen faults, this makes seeded random small changes (a number, a comparison,
# && and ||, a condition negated, a statement dropped) in the code lines of a folder, one
# at a time, in a copy of the tree, and runs against each the tests labelled for its
# folder (ctest -L), then the whole suite only for a mutant those let live.
#   scripts/mutants.sh [--folder NAME]... [--count N] [--seed S] [--log FILE] [--jobs N]
#   scripts/mutants.sh --list ...      the mutants a run would try, not run
#   scripts/mutants.sh --report ...    the table of the log, nothing run
#   scripts/mutants.sh --retry ...     the log's survivors again (after a new test)
# Not part of the test command: a run takes minutes per folder. See --help.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import argparse, hashlib, os, random, re, shutil, signal, subprocess, sys, tempfile, time

ROOT = os.getcwd()

# The folders: their sources, and the CTest label (tests/CMakeLists.txt and
# tests/pg/CMakeLists.txt) of the tests a mutant of them meets first.
FOLDERS = [
    {"name": "services", "root": "services/", "exclude": [], "label": "services"},
    {"name": "standin", "root": "standin/", "exclude": ["standin/store/"], "label": "standin"},
    {"name": "store", "root": "standin/store/", "exclude": ["standin/store/pg/"], "label": "store"},
    {"name": "pg", "root": "standin/store/pg/", "exclude": [], "label": "postgresql"},
    {"name": "xnl-host", "root": "tools/xnl-host/", "exclude": [], "label": "xnl-host"},
    {"name": "describe", "root": "tools/describe/", "exclude": [], "label": "describe"},
]
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".c", ".cc")
FIELDS = ["folder", "where", "operator", "before", "after", "result", "tests"]
RESULTS = ["killed", "suite-killed", "timeout", "survived", "stillborn", "same-code",
           "other-platform"]

HELP = """usage: scripts/mutants.sh [OPTION]...

Makes seeded random mutants of a folder's code lines (not comments, strings or
preprocessor lines), each applied alone in a copy of the tree (WORK/src, one copy
reused and restored between mutants, built incrementally in its own build/ with
ninja), and runs against each the tests labelled for its folder (ctest -L LABEL),
then the whole suite only for a survivor. Each mutant is one line of the log; a
second run with the same log goes on where the first stopped.

  --folder NAME   services, standin (without store/), store (standin/store/
                  without pg/), pg (standin/store/pg/, the PostgreSQL engine),
                  xnl-host (tools/xnl-host/) or describe (tools/describe/); repeat
                  or separate with commas; default: all six
  --count N       mutants per folder in all, those in the log included (default 60);
                  a larger N later goes on with the same seed's next mutants
  --seed S        chooses the mutants (default 1); the same seed and sources give
                  the same mutants in the same order
  --log FILE      one tab-separated line per mutant: folder, file:line:column,
                  operator, before, after, result, the tests that killed it
                  (default WORK/mutants.log)
  --jobs N        build and test jobs (default 6, the most the machine allows us)
  --timeout S     seconds one test may take before the mutant counts as a timeout
                  (default 60)
  --work DIR      the copy and its build (default build-mutants/)
  --list          print the mutants the run would try, run nothing
  --report        print the log's table and survivors, run nothing
  --retry         run the log's survivors of the folders again and rewrite their
                  lines (after a test was added for them)
  --help          this text

Operators: number (0 to 1, 1 to 0, n to n+1 and n-1), comparison (< and <=,
> and >=, == and != swapped), logical (&& and || swapped), negate (an if's or
a while's condition), drop (an expression statement, return;, break; or
continue; replaced by an empty statement). A mutant is chosen by drawing an
operator, then one of its places, so that the many numbers do not crowd out
the rest.

Results: killed (by the folder's tests), suite-killed (only by the whole suite),
timeout (a test ran past --timeout: the first ends the run), survived, stillborn (does not compile),
same-code (compiles to the object code of the unchanged tree: a line the
compiler folds away), other-platform (a line inside an #if on _WIN32 that this
build leaves out: the module's own target is Windows, so such a mutant is
untested here, not equivalent). A build that fails after compiling, in a step
that runs the built program (xnl-host's completion and man page), kills the
mutant. A mutant that only one test fails is tried once more with that test,
and the unchanged tree with it too: it is killed only when it fails that test
again and the unchanged tree passes it; otherwise that test is left out and the
rest go on. The score is (killed + suite-killed + timeout) / (those +
survived); stillborn, same-code and other-platform mutants are counted apart.

Each folder's tests are those of its label: services and standin (the
module's and the stand-in host's programs), store (the store's program and
tests/pg/'s), postgresql for pg (tests/pg/'s programs and the store program's
tests on PostgreSQL), xnl-host (xnl_host_tests and the store program's suites
XnlHost*) and describe (xnl_describe_tests and xnl_host_tests' describe
suites). Exits 3 when the unchanged copy does not build, its tests fail or
no test carries a folder's label, 2 on bad options; a run with survivors
still exits 0 (the report is the result).
"""


def die(status, message):
    print(f"mutants: {message}", file=sys.stderr)
    sys.exit(status)


def parse_args(argv):
    p = argparse.ArgumentParser(add_help=False, usage=argparse.SUPPRESS)
    p.add_argument("--folder", action="append", default=[])
    p.add_argument("--count", type=int, default=60)
    p.add_argument("--seed", default="1")
    p.add_argument("--log")
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--timeout", type=int, default=60)
    p.add_argument("--work", default="build-mutants")
    p.add_argument("--list", action="store_true")
    p.add_argument("--report", action="store_true")
    p.add_argument("--retry", action="store_true")
    p.add_argument("--help", action="store_true")
    try:
        args = p.parse_args(argv)
    except SystemExit:
        die(2, "bad options (see --help)")
    if args.help:
        print(HELP, end="")
        sys.exit(0)
    names = [n for f in args.folder for n in f.split(",") if n] or [f["name"] for f in FOLDERS]
    by_name = {f["name"]: f for f in FOLDERS}
    by_name.update({f["root"].rstrip("/"): f for f in FOLDERS})
    unknown = [n for n in names if n.rstrip("/") not in by_name]
    if unknown:
        die(2, f"no folder {', '.join(unknown)} (services, standin, store, pg, xnl-host, describe)")
    args.folders = [by_name[n.rstrip("/")] for n in names]
    if args.count < 0 or args.jobs < 1 or args.timeout < 1:
        die(2, "--count, --jobs and --timeout take positive numbers")
    args.work = os.path.abspath(args.work)
    args.log = os.path.abspath(args.log or os.path.join(args.work, "mutants.log"))
    return args


# ---- Where code is: comments, string and character literals and preprocessor lines
# blanked out (newlines kept), so that every offset still points into the source.

def code_mask(text):
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif text.startswith('R"', i) and (i == 0 or text[i - 1] in "u8LU" or
                                           not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            blank(i, j)
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isdigit())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i, min(j + 1, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


# ---- Lines this build leaves out for another platform: inside an #if, #ifdef or #ifndef
# (or its #else) on _WIN32 whose branch is not this host's. Other conditions are followed
# only to keep the nesting.

PLATFORM_MACROS = {"_WIN32", "WIN32", "_WIN64", "_MSC_VER", "__MINGW32__", "__MINGW64__"}


def platform_value(cond):
    """True or False when the condition is decided by the platform macros alone (none is
    defined here), None when it depends on anything else."""
    cond = re.sub(r"//.*|/\*.*?\*/", "", cond).strip()
    names = set(re.findall(r"[A-Za-z_]\w*", cond)) - {"defined"}
    if not names or not names <= PLATFORM_MACROS:
        return None
    expr = re.sub(r"defined\s*\(\s*\w+\s*\)|defined\s+\w+", "0", cond)
    expr = re.sub(r"\b[A-Za-z_]\w*\b", "0", expr)
    expr = expr.replace("&&", " and ").replace("||", " or ")
    expr = re.sub(r"!(?!=)", " not ", expr)
    try:
        return bool(eval(expr, {"__builtins__": {}}))
    except Exception:
        return None


def other_platform_lines(text):
    """The numbers of the lines the platform's conditions leave out of this build."""
    out, stack = set(), []  # per #if: its branch's platform value (None: not the platform's)
    for number, line in enumerate(text.split("\n"), 1):
        m = re.match(r"\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", line)
        if m:
            word, rest = m.group(1), m.group(2)
            if word == "if":
                stack.append(platform_value(rest))
            elif word == "ifdef":
                stack.append(platform_value(f"defined({rest.strip()})"))
            elif word == "ifndef":
                stack.append(platform_value(f"!defined({rest.strip()})"))
            elif word == "elif" and stack:
                stack[-1] = None if stack[-1] is not True else False
            elif word == "else" and stack:
                stack[-1] = None if stack[-1] is None else not stack[-1]
            elif word == "endif" and stack:
                stack.pop()
            continue
        if any(v is False for v in stack):
            out.add(number)
    return out


def matching(mask, i, open_ch="(", close_ch=")"):
    depth = 0
    for j in range(i, len(mask)):
        if mask[j] == open_ch:
            depth += 1
        elif mask[j] == close_ch:
            depth -= 1
            if depth == 0:
                return j
    return -1


# ---- The operators: each finds its places in a file's masked text and gives, for each,
# the span to replace and what replaces it.

def find_numbers(text, mask):
    for m in re.finditer(r"(?<![\w.'])(\d+)([uUlLzZ]*)(?![\w.'])", mask):
        v = int(m.group(1))
        if m.group(1) != "0" and m.group(1).startswith("0"):
            continue  # octal
        if re.search(r"\)\s*(const\s*)?=\s*$", mask[:m.start()]) and v == 0:
            continue  # a pure virtual function's = 0
        for w in ([1] if v == 0 else [0] if v == 1 else [v + 1, v - 1]):
            yield m.start(1), m.end(1), str(w)


COMPARISON = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}


def find_comparisons(text, mask):
    # Spaced on both sides, as the code is formatted: not a template's <>, ->, << or >>.
    for m in re.finditer(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)", mask):
        if mask[:m.start()].rstrip().endswith("operator"):
            continue
        yield m.start(), m.end(), COMPARISON[m.group(1)]


def find_logicals(text, mask):
    for m in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", mask):
        yield m.start(), m.end(), "||" if m.group(1) == "&&" else "&&"


DECLARATION = re.compile(r"^\s*(const\s+)?[\w:<>,\s]+?[\s*&]+\w+\s*(=[^=]|\{|:[^:])")


def find_conditions(text, mask):
    for m in re.finditer(r"\b(if|while)\s*\(", mask):
        if re.match(r"\s*constexpr\b", mask[m.end():]):
            continue
        open_at = m.end() - 1
        close_at = matching(mask, open_at)
        if close_at < 0:
            continue
        cond = mask[open_at + 1:close_at]
        if ";" in cond or DECLARATION.match(cond) or not cond.strip():
            continue  # an init-statement or a declaration: nothing to negate alone
        yield open_at + 1, close_at, "!(" + text[open_at + 1:close_at] + ")"


STATEMENT_START = re.compile(
    r"(return|break|continue)\s*;|throw\b|(\+\+|--|\*+|\(void\)\s*)?[A-Za-z_][\w:]*"
    r"((\.|->)[A-Za-z_]\w*|\[[^\]\n]*\]|\(\))*\s*(\(|=[^=]|\+=|-=|\*=|/=|\|=|&=|\+\+|--|<<)")
NOT_A_STATEMENT = re.compile(
    r"(if|for|while|switch|case|default|else|do|try|catch|using|typedef|namespace|template|"
    r"struct|class|enum|union|static_assert|public|private|protected|goto|return\s+\S|"
    r"operator|explicit|virtual|friend)\b")


def find_statements(text, mask):
    for m in re.finditer(r"(?m)^[ \t]*(\S)", mask):
        start = m.start(1)
        rest = mask[start:]
        if NOT_A_STATEMENT.match(rest) or not STATEMENT_START.match(rest):
            continue
        before = mask[:start].rstrip()
        if before and before[-1] not in ";{}):" and not re.search(r"\b(else|do)$", before):
            continue  # the line goes on a statement begun above
        depth, end = 0, -1
        for j in range(start, len(mask)):
            ch = mask[j]
            if ch == "{" and depth == 0 and mask[:j].rstrip().endswith(")"):
                break  # a function's body: this was its definition
            if ch in "([{":
                depth += 1
            elif ch in ")]}":
                depth -= 1
                if depth < 0:
                    break
            elif ch == ";" and depth == 0:
                end = j + 1
                break
        if end < 0:
            continue
        stmt = mask[start:end]
        if re.search(r"=\s*(delete|default)\s*;$", stmt):
            continue  # a member's declaration, not a statement
        yield start, end, ";" + "\n" * stmt.count("\n")


OPERATORS = [
    {"name": "number", "find": find_numbers},
    {"name": "comparison", "find": find_comparisons},
    {"name": "logical", "find": find_logicals},
    {"name": "negate", "find": find_conditions},
    {"name": "drop", "find": find_statements},
]


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write(text)


def folder_files(folder):
    out = []
    for dirpath, dirnames, filenames in os.walk(folder["root"]):
        dirnames.sort()
        for fn in sorted(filenames):
            rel = os.path.join(dirpath, fn)
            if fn.endswith(SOURCE_SUFFIXES) and not any(rel.startswith(x) for x in folder["exclude"]):
                out.append(rel)
    return out


def line_of(text, offset):
    line = text.count("\n", 0, offset) + 1
    col = offset - (text.rfind("\n", 0, offset) + 1) + 1
    return line, col


def shown(text):
    return re.sub(r"\s+", " ", text).strip()


def mutants_of(folder, seed):
    """Every mutant of the folder, in the seed's order."""
    by_op = {op["name"]: [] for op in OPERATORS}
    for rel in folder_files(folder):
        text = read(rel)
        mask = code_mask(text)
        elsewhere = other_platform_lines(text)
        for op in OPERATORS:
            for a, b, repl in op["find"](text, mask):
                line, col = line_of(text, a)
                first = text.rfind("\n", 0, a) + 1
                last = text.find("\n", b)
                last = len(text) if last < 0 else last
                mutated = text[:a] + repl + text[b:]
                by_op[op["name"]].append({
                    "folder": folder["name"], "file": rel, "start": a, "end": b, "repl": repl,
                    "where": f"{rel}:{line}:{col}", "operator": op["name"],
                    "before": shown(text[first:last]),
                    "after": shown(mutated[first:last + len(repl) - (b - a)]),
                    "other_platform": line in elsewhere,
                })
    rng = random.Random(f"{seed}/{folder['name']}")
    for sites in by_op.values():
        rng.shuffle(sites)
    order = []
    pools = [s for s in by_op.values() if s]
    while pools:
        pool = rng.choice(pools)
        order.append(pool.pop())
        pools = [s for s in pools if s]
    return order


def key(m):
    return (m["folder"], m["where"], m["operator"], m["after"])


def read_log(path):
    rows = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 6:
                    rows.append(dict(zip(FIELDS, parts + [""] * (len(FIELDS) - len(parts)))))
    return rows


def log_line(row):
    return "\t".join(row.get(f, "").replace("\t", " ").replace("\n", " ") for f in FIELDS) + "\n"


def report(rows, folders):
    width = max(len(f["name"]) for f in folders)
    head = (f"{'folder':<{width}}  mutants  killed  suite-killed  timeout  survived  stillborn  "
            f"same-code  other-platform  score")
    print(head)
    survivors = []
    for f in folders:
        mine = [r for r in rows if r["folder"] == f["name"]]
        c = {r: sum(1 for x in mine if x["result"] == r) for r in RESULTS}
        live = c["killed"] + c["suite-killed"] + c["timeout"]
        scored = live + c["survived"]
        score = f"{100.0 * live / scored:5.1f}%" if scored else "    -"
        print(f"{f['name']:<{width}}  {len(mine):7}  {c['killed']:6}  {c['suite-killed']:12}  "
              f"{c['timeout']:7}  {c['survived']:8}  {c['stillborn']:9}  {c['same-code']:9}  "
              f"{c['other-platform']:14}  {score}")
        survivors += [r for r in mine if r["result"] == "survived"]
    if survivors:
        print("\nsurvivors:")
        for r in survivors:
            print(f"  {r['folder']:<{width}}  {r['where']}  {r['operator']}\n"
                  f"      before: {r['before']}\n      after:  {r['after']}")


# ---- The copy and its build.

def sync_copy(src):
    """Makes WORK/src hold the tree's files; only what differs is written, so that the
    build stays incremental (a file left mutated by an interrupted run is put back)."""
    def skip(rel):
        top = rel.split(os.sep, 1)[0]
        return top == ".git" or top.startswith("build") or top == "out"
    seen = set()
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel_dir = os.path.relpath(dirpath, ROOT)
        dirnames[:] = [d for d in dirnames if not skip(os.path.normpath(os.path.join(rel_dir, d)))]
        for fn in filenames:
            rel = os.path.normpath(os.path.join(rel_dir, fn))
            seen.add(rel)
            a, b = os.path.join(ROOT, rel), os.path.join(src, rel)
            if os.path.islink(a):
                continue
            if not os.path.exists(b) or open(a, "rb").read() != open(b, "rb").read():
                os.makedirs(os.path.dirname(b), exist_ok=True)
                shutil.copyfile(a, b)
                shutil.copymode(a, b)
    for dirpath, dirnames, filenames in os.walk(src):
        rel_dir = os.path.relpath(dirpath, src)
        dirnames[:] = [d for d in dirnames if not skip(os.path.normpath(os.path.join(rel_dir, d)))]
        for fn in filenames:
            rel = os.path.normpath(os.path.join(rel_dir, fn))
            if rel not in seen:
                os.remove(os.path.join(src, rel))


def run(cmd, cwd, log, timeout=None, enough=None):
    """The command's status, None when it ran past `timeout`; its whole process group is
    ended with it, on a timeout, when `enough` (asked each second) says so, or when this
    run is stopped."""
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
        until = time.time() + timeout if timeout else None
        try:
            while True:
                try:
                    return proc.wait(timeout=1)
                except subprocess.TimeoutExpired:
                    if until and time.time() > until:
                        raise
                    if enough and enough():
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                        return -1
        except BaseException as e:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            if isinstance(e, subprocess.TimeoutExpired):
                return None
            raise


def objects(build):
    for dirpath, _, filenames in os.walk(build):
        for fn in filenames:
            if fn.endswith(".o"):
                yield os.path.join(dirpath, fn)


def code_hash(obj, scratch):
    """The object's code without its debug information (which holds columns)."""
    stripped = os.path.join(scratch, "stripped.o")
    if subprocess.run(["objcopy", "--strip-debug", obj, stripped],
                      stdin=subprocess.DEVNULL, capture_output=True).returncode != 0:
        return None
    with open(stripped, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ctest's list of failures: "  12 - NAME (Failed)", where a parameterized test's NAME
# goes on with "  # GetParam() = ..." (spaces, parentheses); its own name ends before.
FAILED = re.compile(r"^\s*\d+ - (.+) \(([^()]*)\)\s*$")
# A test ctest gave up on, as it says so at once (a mutant that loops makes every test of
# the label wait its --timeout: the first is enough).
TIMED_OUT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (.+?) \.*\*\*\*Timeout", re.M)
DISCOVERY = re.compile(r"Error running test executable\.\s*Path: '([^']*)'")


def failed_tests(log):
    text = open(log, errors="replace").read()
    tail = text.split("The following tests FAILED:", 1)
    out = []
    if len(tail) == 2:
        out = [(m.group(1).split("  # GetParam()")[0].strip(), m.group(2))
               for m in map(FAILED.match, tail[1].splitlines()) if m]
    # A program that fails its test discovery (PRE_TEST) has no test to name: the program.
    out += [(f"(discovery of {os.path.basename(p)})", "Discovery") for p in DISCOVERY.findall(text)]
    if len(tail) < 2:  # ended at its first timeout
        out += [(n.split("  # GetParam()")[0].strip(), "Timeout") for n in TIMED_OUT.findall(text)]
    return out


def only(name):
    """ctest's -R for the one test of that name (a parameterized one's value follows it)."""
    return "^" + re.sub(r"([][\\^$.|?*+(){}])", r"\\\1", name) + "( |$)"


# A build's failure in a step that runs the built program (not a compiler's or linker's).
COMPILE_FAILURE = re.compile(r"(: error:|: fatal error:|undefined reference|collect2|ld returned)")


def killers(failed):
    names = [n for n, _ in failed]
    shown_names = " ".join(names[:5])
    return shown_names + (f" and {len(names) - 5} more" if len(names) > 5 else "")


class Copy:
    def __init__(self, args):
        self.args = args
        self.src = os.path.join(args.work, "src")
        self.build = os.path.join(self.src, "build")
        self.scratch = os.path.join(args.work, "scratch")
        os.makedirs(self.scratch, exist_ok=True)
        self.baseline = {}
        self.selection = {}

    def make(self, folders):
        print(f"copying the tree to {self.src} and building it there")
        os.makedirs(self.src, exist_ok=True)
        sync_copy(self.src)
        log = os.path.join(self.args.work, "build.log")
        if run(["cmake", "--preset", "native"], self.src, log) != 0 or not self.compile():
            print(open(log, errors="replace").read()[-3000:])
            die(3, "the unchanged copy does not build")
        for obj in objects(self.build):
            self.baseline[obj] = code_hash(obj, self.scratch)
        for f in folders:
            self.selection[f["name"]] = self.select(f)
        for f in folders:
            status, failed = self.test(self.selection[f["name"]])
            if status != 0:
                die(3, f"the unchanged copy fails the tests of {f['name']}: {killers(failed) or status}")
        status, failed = self.test([])
        if status != 0:
            die(3, f"the unchanged copy fails the suite: {killers(failed) or status}")

    def select(self, f):
        """ctest's options for the folder's tests: its label's."""
        label = ["-L", f"^{f['label']}$"]
        listing = subprocess.run(["ctest", "--test-dir", self.build, "-N"] + label,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
        m = re.search(r"Total Tests: (\d+)", listing)
        if not m or int(m.group(1)) == 0:
            die(3, f"no test carries the label {f['label']}")
        print(f"{f['name']}: the tests labelled {f['label']} ({m.group(1)})")
        return label

    def compile(self):
        log = os.path.join(self.args.work, "build.log")
        return run(["cmake", "--build", "--preset", "native", f"-j{self.args.jobs}"], self.src,
                   log, timeout=1800) == 0

    def build_step_failed(self):
        """The step that failed after everything compiled and linked, or None: a step that
        ran the built program (the completion, help2man) and found it wrong."""
        text = open(os.path.join(self.args.work, "build.log"), errors="replace").read()
        steps = re.findall(r"^FAILED: (\S+)", text, re.M)
        if not steps or COMPILE_FAILURE.search(text):
            return None
        return steps[0]

    def test(self, selection, leave_out=()):
        log = os.path.join(self.args.work, "ctest.log")
        out = ["-E", "|".join(only(n) for n in leave_out)] if leave_out else []
        status = run(["ctest", "--test-dir", self.build, f"-j{self.args.jobs}",
                      "--timeout", str(self.args.timeout)] + selection + out, self.src, log,
                     timeout=3600,
                     enough=lambda: "***Timeout" in open(log, errors="replace").read())
        return status, failed_tests(log)

    def confirmed(self, name, path, original, mutated):
        """Whether the one test that failed on the mutant fails on it again and passes on
        the unchanged tree (a timing-bound test may fail once where the mutant is not);
        the mutant is applied again on return."""
        if name.startswith("(discovery of"):
            return True
        status, _ = self.test(["-R", only(name)])
        if status == 0:
            return False
        write(path, original)
        try:
            if not self.compile():
                return True
            status, _ = self.test(["-R", only(name)])
            return status == 0
        finally:
            write(path, mutated)
            self.compile()

    def same_code(self, since):
        """Whether every object the build remade is as it was without the mutant."""
        for obj in objects(self.build):
            if os.path.getmtime(obj) >= since and code_hash(obj, self.scratch) != self.baseline.get(obj):
                return False
        return True

    def try_mutant(self, m):
        path = os.path.join(self.src, m["file"])
        original = read(path)
        if original[m["start"]:m["end"]] != read(os.path.join(ROOT, m["file"]))[m["start"]:m["end"]]:
            die(3, f"the copy's {m['file']} differs from the tree's")
        if m.get("other_platform"):
            return "other-platform", ""
        since = time.time()
        mutated = original[:m["start"]] + m["repl"] + original[m["end"]:]
        write(path, mutated)
        try:
            if not self.compile():
                step = self.build_step_failed()
                if step:
                    return "killed", f"(the build's step {step})"
                return "stillborn", ""
            if self.same_code(since):
                return "same-code", ""
            left_out = []
            for outcome, selection in (("killed", self.selection[m["folder"]]),
                                       ("suite-killed", [])):
                status, failed = self.test(selection, left_out)
                if status != 0 and len(failed) == 1 and \
                        not self.confirmed(failed[0][0], path, original, mutated):
                    left_out.append(failed[0][0])
                    status, failed = self.test(selection, left_out)
                if status != 0:
                    break
            else:
                return "survived", (f"(left out, failing without the mutant or only once: "
                                    f"{' '.join(left_out)})" if left_out else "")
            if failed and all(why == "Timeout" for _, why in failed):
                outcome = "timeout"
            return outcome, killers(failed) or f"(ctest ended with {status}, no test named)"
        finally:
            write(path, original)


def main():
    args = parse_args(sys.argv[1:])
    rows = read_log(args.log)
    if args.report:
        report(rows, args.folders)
        return
    done = {(r["folder"], r["where"], r["operator"], r["after"]): r for r in rows}
    todo = []
    for f in args.folders:
        order = mutants_of(f, args.seed)
        if args.retry:
            todo += [m for m in order if done.get(key(m), {}).get("result") == "survived"]
        else:
            todo += [m for m in order[:args.count] if key(m) not in done]
    if args.list:
        for m in todo:
            print(f"{m['folder']}\t{m['where']}\t{m['operator']}\t{m['before']}\t->\t{m['after']}")
        return
    if not todo:
        print("nothing to run: every mutant asked for is in the log")
        report(rows, args.folders)
        return
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    os.makedirs(os.path.dirname(args.log), exist_ok=True)
    copy = Copy(args)
    copy.make([f for f in args.folders if any(m["folder"] == f["name"] for m in todo)])
    print(f"{len(todo)} mutants to run; the log is {args.log}")
    for i, m in enumerate(todo, 1):
        start = time.time()
        result, tests = copy.try_mutant(m)
        row = {f: m.get(f, "") for f in FIELDS}
        row.update(result=result, tests=tests)
        if args.retry:
            rows = [row if (r["folder"], r["where"], r["operator"], r["after"]) == key(m) else r
                    for r in rows]
            with open(args.log + ".new", "w", encoding="utf-8", errors="surrogateescape") as f:
                f.writelines(log_line(r) for r in rows)
            os.replace(args.log + ".new", args.log)
        else:
            rows.append(row)
            with open(args.log, "a", encoding="utf-8", errors="surrogateescape") as f:
                f.write(log_line(row))
        print(f"[{i}/{len(todo)}] {result:<12} {m['folder']} {m['where']} {m['operator']}: "
              f"{m['after']}  ({time.time() - start:.0f} s)", flush=True)
    print()
    report(rows, args.folders)


main()
PY
