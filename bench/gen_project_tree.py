#!/usr/bin/env python3
"""Generates a source tree shaped like a real project of one language for the scan benchmark:
the number of test sources, their total size and size spread (a log-normal distribution fitted
to the median and the 99th percentile, capped at the largest file), the tests per file, code
bodies made of varied statements rather than repeated filler, directories nested 8 to 12 deep,
and about a third of all files that are not scanned (documentation, resources, and build output
in the folders the scan skips). The output is the same for the same arguments.

usage: gen_project_tree.py java|python|php|ts|go OUT_DIR
"""
import math
import os
import random
import shutil
import sys

# Generated code overshoots the size asked for by a language-dependent margin (bodies end
# on a whole statement); asking for this fraction lands near the wanted sizes.
OVERSHOOT = {"java": 0.95, "python": 0.84, "php": 0.95, "ts": 0.75, "go": 0.95}

# files, total bytes, median, p99, largest, tests per file
SHAPES = {
    "java": (9187, 53_000_000, 3_200, 40_000, 294_000, 2.6),
    "python": (1584, 28_000_000, 6_900, 152_000, 447_000, 8.2),
    "php": (3030, 17_000_000, 2_000, 60_000, 459_000, 4.2),
    "ts": (2293, 6_000_000, 500, 36_000, 112_000, 2.2),
    "go": (670, 11_000_000, 6_700, 193_000, 372_000, 5.8),
}

WORDS = """account address admin alert amount api archive audit auth backup balance batch bill
block booking bucket budget buffer build cache calendar campaign card cart catalog category
channel charge checkout claim client cluster code comment config connection contact content
contract coupon credit currency customer dashboard data delivery deposit device discount
document domain draft email employee entry event export feature feed file filter folder form
gateway grant group handler history host image import index inventory invoice item job key
label ledger limit link listing location lock log mail manifest market member message metric
module node note notification offer order owner package page partner payment period permission
plan policy pool post price product profile project promotion quota rate receipt record refund
region release report request reservation resource review role route rule schedule schema
score search secret segment session setting shipment snapshot source space stock store
subscription supplier survey tag task tax team template tenant ticket token topic transaction
transfer upload user vendor version voucher wallet warehouse webhook widget workflow zone""".split()
VERBS = """add apply approve archive assign block build calculate cancel change check clear close
compute confirm convert copy count create decline delete deliver detect disable enable encode
export fetch filter find format generate get handle import load lock map merge move notify
open parse process publish read refresh reject release remove render reset resolve restore
retry return save schedule search send serialize set skip sort split start stop store submit
sync transform unlock update upload validate verify write""".split()
ADJ = """active archived blocked cached closed default deleted disabled draft empty expired
external failed hidden invalid large locked missing new old open paid partial pending primary
private public read-only recent remote secondary shared stale unknown valid""".split()


def lognormal_sizes(rng, n, total, median, p99, largest):
    mu = math.log(median)
    sigma = (math.log(p99) - mu) / 2.326
    sizes = [min(largest, max(120, int(rng.lognormvariate(mu, sigma)))) for _ in range(n)]
    # One file at the largest size, as real trees have their outlier.
    sizes[rng.randrange(n)] = largest
    scale = total / sum(sizes)
    # Rescale gently towards the wanted total without moving the median far.
    return [min(largest, max(120, int(s * scale))) for s in sizes]


class Names:
    def __init__(self, rng):
        self.rng = rng

    def word(self):
        return self.rng.choice(WORDS)

    def verb(self):
        return self.rng.choice(VERBS)

    def camel(self, parts=2):
        return "".join(self.word().capitalize() for _ in range(parts))

    def lower_camel(self):
        return self.verb() + self.camel(self.rng.randint(1, 2))

    def snake(self):
        return "_".join([self.verb()] + [self.word() for _ in range(self.rng.randint(1, 3))])

    def sentence(self, lo=3, hi=9):
        n = self.rng.randint(lo, hi)
        ws = [self.rng.choice(WORDS + VERBS + ADJ) for _ in range(n)]
        return " ".join(ws)

    def num(self):
        return self.rng.choice([0, 1, 2, 3, 5, 10, 42, 100, 250, 1000, 4096])


# ---- per-language code ----


def java_stmt(n, ind):
    r = n.rng
    v, w, c = n.word(), n.word() + "s", n.camel()
    k = r.randrange(12)
    if k == 0:
        return [f'{ind}var {v} = {n.word()}Service.{n.lower_camel()}({n.num()}L, "{n.word()}");']
    if k == 1:
        return [f'{ind}assertThat({v}.get{n.camel(1)}()).isEqualTo("{n.sentence(1, 3)}");']
    if k == 2:
        return [f"{ind}when({n.word()}Repository.findBy{n.camel(1)}(any())).thenReturn(Optional.of({v}));"]
    if k == 3:
        return [f"{ind}if ({v} != null && {v}.{n.lower_camel()}() > {n.num()}) {{",
                f'{ind}    {w}.add(new {c}({v}, "{n.word()}"));',
                f"{ind}}}"]
    if k == 4:
        return [f"{ind}// {n.sentence()}"]
    if k == 5:
        return [f"{ind}for (int i = 0; i < {n.num()}; i++) {{",
                f"{ind}    {w}.add({c}.builder().id(i).{n.word()}(\"{n.word()}-\" + i).build());",
                f"{ind}}}"]
    if k == 6:
        return [f"{ind}verify({n.word()}Repository, times({r.randint(1, 3)})).save(any({c}.class));"]
    if k == 7:
        return [f"{ind}List<{c}> {w} = List.of({c}.of(\"{n.word()}\"), {c}.of(\"{n.word()}\"));"]
    if k == 8:
        return [f"{ind}assertThrows({n.camel(1)}Exception.class, () -> {n.word()}Service.{n.lower_camel()}({v}));"]
    if k == 9:
        return [f"{ind}Map<String, Object> {v}Params = new HashMap<>();",
                f'{ind}{v}Params.put("{n.word()}", {n.num()});']
    if k == 10:
        return [f"{ind}{c} {v} = new {c}(",
                f'{ind}        "{n.word()}", {n.num()}, {n.word()}Clock.instant(), List.of());']
    return [f"{ind}assertThat({w}).hasSize({n.num()}).extracting({c}::get{n.camel(1)}).contains(\"{n.word()}\");"]


def java_file(n, size, tests, pkg):
    r = n.rng
    cls = n.camel() + "Test"
    out = [f"package {pkg};", ""]
    for _ in range(r.randint(4, 14)):
        out.append(f"import com.acme.{n.word()}.{n.word()}.{n.camel()};")
    out += ["import org.junit.jupiter.api.BeforeEach;", "import org.junit.jupiter.api.Test;",
            "import static org.assertj.core.api.Assertions.assertThat;",
            "import static org.mockito.Mockito.*;", "", "/**", f" * {n.sentence(6, 14)}.",
            " */", f"class {cls} {{", ""]
    for _ in range(r.randint(1, 5)):
        out.append(f"    private final {n.camel()} {n.word()}{n.camel(1)} = mock({n.camel()}.class);")
    out += ["", "    @BeforeEach", "    void setUp() {"]
    out += java_stmt(n, "        ") + java_stmt(n, "        ")
    out += ["    }", ""]
    per = max(300, (size - sum(len(x) + 1 for x in out)) // max(1, tests))
    for t in range(tests):
        if r.random() < 0.08:
            out.append(f'    @VexaId("{r.randint(100, 99999)}")')
        if r.random() < 0.2:
            out += ["    @ParameterizedTest", f'    @ValueSource(strings = {{"{n.word()}", "{n.word()}"}})',
                    f"    void {n.lower_camel()}Test{t}(String {n.word()}) {{"]
        else:
            out += ["    @Test", f'    @DisplayName("{n.sentence()}")',
                    f"    void should{n.camel(3)}{t}() throws Exception {{"]
        body = 0
        while body < per:
            lines = java_stmt(n, "        ")
            out += lines
            body += sum(len(x) + 1 for x in lines)
        out += ["    }", ""]
    while sum(len(x) + 1 for x in out) < size:
        out += [f"    private {n.camel()} {n.lower_camel()}(int {n.word()}, String {n.word()}) {{"]
        for _ in range(r.randint(2, 8)):
            out += java_stmt(n, "        ")
        out += [f"        return {n.camel()}.empty();", "    }", ""]
    out.append("}")
    return "\n".join(out) + "\n"


def py_stmt(n, ind):
    r = n.rng
    v = n.word()
    k = r.randrange(11)
    if k == 0:
        return [f'{ind}response = client.{r.choice(["get", "post", "put"])}("/api/v1/{n.word()}s/{n.num()}")']
    if k == 1:
        return [f"{ind}assert response.status_code == {r.choice([200, 201, 204, 400, 404])}"]
    if k == 2:
        return [f'{ind}{v} = {n.word()}_factory.create(name="{n.sentence(1, 3)}", count={n.num()})']
    if k == 3:
        return [f'{ind}assert {v}.{n.word()} == "{n.word()}"']
    if k == 4:
        return [f"{ind}# {n.sentence()}"]
    if k == 5:
        return [f"{ind}with pytest.raises({n.camel(1)}Error):",
                f"{ind}    {n.snake()}({v}, strict=True)"]
    if k == 6:
        return [f"{ind}for item in {v}.{n.word()}s:", f"{ind}    assert item.{n.word()} is not None"]
    if k == 7:
        return [f'{ind}mocker.patch("{n.word()}.{n.word()}.{n.snake()}", return_value={n.num()})']
    if k == 8:
        return [f"{ind}result = {n.snake()}({v}, {n.word()}={n.num()}, dry_run=False)"]
    if k == 9:
        return [f'{ind}data = {{"{n.word()}": {n.num()}, "{n.word()}": "{n.word()}", "items": []}}']
    return [f"{ind}assert len(result) == {n.num()}, f\"unexpected {{result!r}}\""]


def python_file(n, size, tests, _pkg):
    r = n.rng
    out = ['"""' + n.sentence(5, 12).capitalize() + '."""', "import pytest", ""]
    for _ in range(r.randint(2, 8)):
        out.append(f"from {n.word()}.{n.word()} import {n.camel()}, {n.snake()}")
    out += ["", "", "@pytest.fixture", f"def {n.word()}_factory(db):", f"    return {n.camel()}Factory(db)", ""]
    in_class = r.random() < 0.5
    ind = "    " if in_class else ""
    if in_class:
        out += ["", f"class Test{n.camel()}:"]
    per = max(200, (size - sum(len(x) + 1 for x in out)) // max(1, tests))
    for t in range(tests):
        out.append("")
        if r.random() < 0.07:
            out.append(f'{ind}@pytest.mark.vexa_id("{r.randint(100, 99999)}")')
        if r.random() < 0.2:
            out.append(f'{ind}@pytest.mark.parametrize("{n.word()}", [{n.num()}, {n.num()}])')
        args = "self, client" if in_class else "client"
        prefix = "async " if r.random() < 0.1 else ""
        out.append(f"{ind}{prefix}def test_{n.snake()}_{t}({args}, {n.word()}_factory):")
        out.append(f'{ind}    """{n.sentence().capitalize()}."""')
        body = 0
        while body < per:
            lines = py_stmt(n, ind + "    ")
            out += lines
            body += sum(len(x) + 1 for x in lines)
    while sum(len(x) + 1 for x in out) < size:
        out += ["", "", f"def _{n.snake()}({n.word()}, {n.word()}=None):"]
        for _ in range(r.randint(2, 8)):
            out += py_stmt(n, "    ")
        out.append(f"    return {n.word()}")
    return "\n".join(out) + "\n"


def php_stmt(n, ind):
    r = n.rng
    v = "$" + n.word()
    k = r.randrange(9)
    if k == 0:
        return [f"{ind}{v} = $this->{n.word()}Repository->{n.lower_camel()}({n.num()});"]
    if k == 1:
        return [f"{ind}$this->assertSame('{n.word()}', {v}->get{n.camel(1)}());"]
    if k == 2:
        return [f"{ind}// {n.sentence()}"]
    if k == 3:
        return [f"{ind}if ({v} !== null && count({v}->{n.word()}s) > {n.num()}) {{",
                f"{ind}    {v}->set{n.camel(1)}(new {n.camel()}('{n.word()}'));", f"{ind}}}"]
    if k == 4:
        return [f"{ind}$this->expectException({n.camel(1)}Exception::class);"]
    if k == 5:
        return [f"{ind}{v} = ['{n.word()}' => {n.num()}, '{n.word()}' => '{n.word()}'];"]
    if k == 6:
        return [f"{ind}$mock->expects($this->once())->method('{n.lower_camel()}')->willReturn({v});"]
    if k == 7:
        return [f"{ind}foreach ({v} as $key => $value) {{", f"{ind}    $this->assertNotNull($value);", f"{ind}}}"]
    return [f"{ind}$response = $this->client->request('GET', '/api/{n.word()}/{n.num()}');"]


def php_file(n, size, tests, pkg):
    r = n.rng
    cls = n.camel() + "Test"
    out = ["<?php", "", "declare(strict_types=1);", "", f"namespace {pkg.replace('.', chr(92))};", ""]
    for _ in range(r.randint(2, 8)):
        out.append(f"use App\\{n.camel(1)}\\{n.camel()};")
    out += ["use PHPUnit\\Framework\\TestCase;", "", "/**", f" * {n.sentence()}", " */",
            f"final class {cls} extends TestCase", "{",
            f"    private {n.camel()} ${n.word()};", "",
            "    protected function setUp(): void", "    {"]
    out += php_stmt(n, "        ") + ["    }", ""]
    per = max(200, (size - sum(len(x) + 1 for x in out)) // max(1, tests))
    for t in range(tests):
        if r.random() < 0.25:
            out += ["    #[Test]", f"    public function it{n.camel(3)}{t}(): void"]
        else:
            if r.random() < 0.08:
                out += ["    /**", f"     * @vexaId {r.randint(100, 99999)}", "     */"]
            out += [f"    public function test{n.camel(3)}{t}(): void"]
        out.append("    {")
        body = 0
        while body < per:
            lines = php_stmt(n, "        ")
            out += lines
            body += sum(len(x) + 1 for x in lines)
        out += ["    }", ""]
    while sum(len(x) + 1 for x in out) < size:
        out += [f"    private function {n.lower_camel()}(array ${n.word()}): {n.camel()}", "    {"]
        for _ in range(r.randint(2, 6)):
            out += php_stmt(n, "        ")
        out += [f"        return new {n.camel()}();", "    }", ""]
    out.append("}")
    return "\n".join(out) + "\n"


def ts_stmt(n, ind):
    r = n.rng
    v = n.word()
    k = r.randrange(8)
    if k == 0:
        return [f"{ind}const {v} = await {n.word()}Service.{n.lower_camel()}({n.num()});"]
    if k == 1:
        return [f"{ind}expect({v}.{n.word()}).toEqual('{n.word()}');"]
    if k == 2:
        return [f"{ind}// {n.sentence()}"]
    if k == 3:
        return [f"{ind}jest.spyOn({n.word()}Api, '{n.lower_camel()}').mockResolvedValue({{ {n.word()}: {n.num()} }});"]
    if k == 4:
        return [f"{ind}render(<{n.camel()} {n.word()}={{{n.num()}}} />);"]
    if k == 5:
        return [f"{ind}expect(screen.getByText('{n.sentence(1, 4)}')).toBeInTheDocument();"]
    if k == 6:
        return [f"{ind}const {{ {n.word()}, {n.word()} }} = {n.lower_camel()}({{ {n.word()}: true }});"]
    return [f"{ind}expect(mock{n.camel(1)}).toHaveBeenCalledWith(expect.objectContaining({{ id: {n.num()} }}));"]


def ts_file(n, size, tests, _pkg):
    r = n.rng
    out = []
    for _ in range(r.randint(1, 6)):
        out.append(f"import {{ {n.camel()} }} from '../{n.word()}/{n.word()}';")
    out += ["", f"describe('{n.camel()}', () => {{", "  beforeEach(() => {", "    jest.resetAllMocks();", "  });", ""]
    per = max(150, (size - sum(len(x) + 1 for x in out)) // max(1, tests))
    for t in range(tests):
        fn = r.choice(["it", "it", "test"])
        out.append(f"  {fn}('{n.sentence()} {t}', async () => {{")
        body = 0
        while body < per:
            lines = ts_stmt(n, "    ")
            out += lines
            body += sum(len(x) + 1 for x in lines)
        out += ["  });", ""]
    out.append("});")
    while sum(len(x) + 1 for x in out) < size:
        out += ["", f"function {n.lower_camel()}({n.word()}: {n.camel()}): {n.camel()} {{"]
        for _ in range(r.randint(2, 6)):
            out += ts_stmt(n, "  ")
        out.append("}")
    return "\n".join(out) + "\n"


def go_stmt(n, ind):
    r = n.rng
    v = n.word()
    k = r.randrange(8)
    if k == 0:
        return [f"{ind}{v}, err := {n.word()}Store.{n.verb().capitalize()}{n.camel(1)}(ctx, {n.num()})",
                f"{ind}if err != nil {{", f'{ind}\tt.Fatalf("{n.verb()} {n.word()}: %v", err)', f"{ind}}}"]
    if k == 1:
        return [f"{ind}if got, want := {v}.{n.camel(1)}, \"{n.word()}\"; got != want {{",
                f'{ind}\tt.Errorf("{n.word()} = %q, want %q", got, want)', f"{ind}}}"]
    if k == 2:
        return [f"{ind}// {n.sentence()}"]
    if k == 3:
        return [f"{ind}for _, tc := range []struct{{ name string; in int }}{{{{\"{n.word()}\", {n.num()}}}}} {{",
                f"{ind}\t_ = tc", f"{ind}}}"]
    if k == 4:
        return [f"{ind}req := httptest.NewRequest(http.MethodGet, \"/api/{n.word()}\", nil)"]
    if k == 5:
        return [f"{ind}{v} := &{n.camel()}{{ID: {n.num()}, Name: \"{n.word()}\"}}"]
    if k == 6:
        return [f"{ind}require.NoError(t, {n.word()}.{n.camel(1)}(ctx))"]
    return [f"{ind}assert.Equal(t, {n.num()}, len({v}))"]


def go_file(n, size, tests, pkg):
    r = n.rng
    out = [f"package {pkg.rsplit('.', 1)[-1]}", "", "import (", '\t"context"', '\t"net/http"',
           '\t"net/http/httptest"', '\t"testing"', ")", ""]
    per = max(200, (size - sum(len(x) + 1 for x in out)) // max(1, tests))
    for t in range(tests):
        if r.random() < 0.08:
            out.append(f"// vexa:{r.randint(100, 99999)}")
        out += [f"// Test{n.camel(2)} {n.sentence()}.", f"func Test{n.camel(3)}{t}(t *testing.T) {{",
                "\tctx := context.Background()"]
        body = 0
        while body < per:
            lines = go_stmt(n, "\t")
            out += lines
            body += sum(len(x) + 1 for x in lines)
        out += ["\t_ = ctx", "}", ""]
    while sum(len(x) + 1 for x in out) < size:
        out += [f"func {n.verb()}{n.camel(2)}(t *testing.T, ctx context.Context) {{", "\tt.Helper()"]
        for _ in range(r.randint(2, 6)):
            out += go_stmt(n, "\t")
        out += ["}", ""]
    return "\n".join(out) + "\n"


LANGS = {
    "java": (java_file, lambda n, i: f"{n.camel()}Test.java"),
    "python": (python_file, lambda n, i: f"test_{n.snake()}.py"),
    "php": (php_file, lambda n, i: f"{n.camel()}Test.php"),
    "ts": (ts_file, lambda n, i: f"{n.word()}-{n.word()}.{n.rng.choice(['test.ts', 'spec.ts', 'test.tsx', 'test.js'])}"),
    "go": (go_file, lambda n, i: f"{n.word()}_{n.word()}_test.go"),
}
ROOTS = {
    "java": ["{svc}", "src", "test", "java", "com", "acme", "{svc}"],
    "python": ["services", "{svc}", "tests"],
    "php": ["modules", "{svc}", "tests", "Unit"],
    "ts": ["packages", "{svc}", "src", "__tests__"],
    "go": ["internal", "{svc}"],
}
SKIPPED = {
    "java": ("target", [".class", ".jar"]),
    "python": ("__pycache__", [".pyc"]),
    "php": ("vendor", [".json", ".md", ".xml"]),
    "ts": ("node_modules", [".json", ".md", ".map"]),
    "go": ("bin", [".a", ".o"]),
}
OTHER_EXT = [".md", ".xml", ".json", ".yml", ".properties", ".sql", ".txt", ".csv", ".html"]


def make_dirs(n, lang, count):
    """`count` directories 8 to 12 levels deep below a few service roots."""
    r = n.rng
    dirs = []
    seen = set()
    while len(dirs) < count:
        svc = n.word() + "-" + n.word()
        base = [p.format(svc=svc.replace("-", "_") if lang in ("java", "go") else svc)
                for p in ROOTS[lang]]
        for _ in range(r.randint(3, 12)):
            depth = r.randint(8, 12)
            parts = list(base)
            while len(parts) < depth:
                w = n.word()
                if w not in ("build", "vendor"):  # folders the scan skips
                    parts.append(w)
            key = "/".join(parts)
            if key not in seen:
                seen.add(key)
                dirs.append(parts)
    return dirs[:count]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SHAPES:
        sys.exit(__doc__)
    lang, out = sys.argv[1], sys.argv[2]
    files, total, median, p99, largest, rate = SHAPES[lang]
    rng = random.Random(f"vexactl-{lang}")
    n = Names(rng)
    if os.path.exists(out):
        shutil.rmtree(out)
    sizes = lognormal_sizes(rng, files, total, median, p99, largest)
    bytes_per_test = (total / files) / rate
    dirs = make_dirs(n, lang, max(1, files // 6))
    gen, name_of = LANGS[lang]
    written = 0
    made = set()
    for i, size in enumerate(sizes):
        tests = max(0, round(size / bytes_per_test * rng.uniform(0.6, 1.4)))
        d = rng.choice(dirs)
        pkg = ".".join(d[4:]) if lang == "java" else ".".join(d[-3:])
        pkg = pkg.replace("-", "_") or "tests"
        text = gen(n, int(size * OVERSHOOT[lang]), tests, pkg)
        path = os.path.join(out, *d, name_of(n, i))
        while path in made:
            path = path[: path.rfind(".")] + "X" + path[path.rfind("."):]
        made.add(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        written += len(text)
    # A third of all files is not scanned: half beside the sources, half in skipped folders.
    others = files // 2
    skip_dir, skip_exts = SKIPPED[lang]
    for i in range(others):
        d = rng.choice(dirs)
        size = min(200_000, max(40, int(rng.lognormvariate(math.log(1500), 1.2))))
        if i % 2 == 0:
            parts = list(d[:3]) + [skip_dir] + list(d[3:6])
            name = f"{n.word()}{i}{rng.choice(skip_exts)}"
        else:
            parts = list(d[:-1]) + [rng.choice(["resources", "fixtures", "docs", "snapshots"])]
            name = f"{n.word()}-{i}{rng.choice(OTHER_EXT)}"
        path = os.path.join(out, *parts, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        line = f"{n.sentence()} {n.num()}\n"
        with open(path, "w", encoding="utf-8") as f:
            f.write((line * (size // len(line) + 1))[:size])
    print(f"{files} {lang} files ({written} bytes) and {others} other files under {out}")


if __name__ == "__main__":
    main()
