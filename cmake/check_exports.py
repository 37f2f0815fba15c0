#!/usr/bin/env python3
"""Usage: check_exports.py TARGET_TRIPLE PREFIX

Checks an installed Vantrel: every function, variable and class that PREFIX/include marks VANTREL_API is
exported from PREFIX/bin/vantrel.dll, and nothing else is (but RAND_poll, which the DLL exports under
OpenSSL's name). Clang reads the headers and names the marked declarations; the target's GCC then compiles a
file that takes the address of each one and links it against the import library, so a declaration without an
export fails to link. Overloads, constructors and destructors, which have no single address to take, are
matched by name and class in the export table, as are the vtables and inline members of marked classes.
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile

NAMESPACES = ["qel::", "auf::", "vtnet::", "apal::", "hints::", "aux_orvane::"]
# The plain functions live at global scope; each of these is part of their names.
PLAIN = ["auf_", "aufLog", "aufTrace", "aufFire", "qel", "vtnet_", "thread", "g_", "SSL_library_init",
         "RAND_poll", "setCurrentThreadName"]
INLINE_NAMESPACES = re.compile(r"\b(qel|auf|vtnet|hints|apal)_v\d+::")


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed:\n{done.stderr}")
    return done.stdout


def dumps(triple, include, source, name_filter):
    text = run(["clang++-19", f"--target={triple}", "-std=c++20", "-fsyntax-only", f"-I{include}", source,
                "-Xclang", "-ast-dump=json", "-Xclang", f"-ast-dump-filter={name_filter}"])
    decoder, at = json.JSONDecoder(), 0
    while True:
        while at < len(text) and text[at] != "{":
            at += 1
        if at >= len(text):
            return
        node, at = decoder.raw_decode(text, at)
        yield node


def marked(node):
    return any(inner.get("kind") == "DLLImportAttr" for inner in node.get("inner", []))


class Declarations:
    def __init__(self):
        self.seen = set()
        self.references = []  # C++ expressions
        self.functions = []  # qualified names, once for each declaration
        self.classes = set()  # qualified names
        self.templates = set()

    def walk(self, node, scope, owner=None):
        kind, name = node.get("kind"), node.get("name", "")
        # The same declaration in several runs of the compiler: what reads ids would see a new one each time.
        location = node.get("loc", {})
        key = (kind, name, location.get("offset", location.get("expansionLoc", {}).get("offset")))
        if key in self.seen:
            return
        self.seen.add(key)
        if kind == "NamespaceDecl":
            for inner in node.get("inner", []):
                self.walk(inner, f"{scope}{name}::")
        elif kind == "LinkageSpecDecl":
            for inner in node.get("inner", []):
                self.walk(inner, scope)
        elif kind == "CXXRecordDecl" and name and node.get("completeDefinition"):
            exported = marked(node) or owner is not None
            if marked(node):
                self.classes.add(f"{scope}{name}")
            for inner in node.get("inner", []):
                self.walk(inner, f"{scope}{name}::", f"{scope}{name}::" if exported else None)
        elif kind == "FunctionTemplateDecl" and any(marked(inner) for inner in node.get("inner", [])):
            self.templates.add(f"{scope}{name}")
        elif kind in ("FunctionDecl", "CXXMethodDecl") and (marked(node) or owner):
            has_body = any(inner.get("kind") == "CompoundStmt" for inner in node.get("inner", []))
            if has_body or node.get("isImplicit") or node.get("pure") or node.get("explicitlyDeleted") or \
                    node.get("explicitlyDefaulted") or node.get("inline"):
                return
            self.functions.append(f"{scope}{name}")
        elif kind == "VarDecl" and (marked(node) or (owner and node.get("storageClass") == "static")):
            if not node.get("constexpr") and not node.get("inline"):
                self.references.append(f"&{scope}{name}")


def main():
    triple, prefix = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    include = prefix / "include"
    compiler = f"{triple}-g++-posix"
    objdump = f"{triple}-objdump"
    demangle = f"{triple}-c++filt"
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        headers = sorted(path.relative_to(include).as_posix() for path in include.rglob("*.h*"))
        source = work / "headers.cpp"
        source.write_text("".join(f'#include "{header}"\n' for header in headers))

        found = Declarations()
        for name_filter in NAMESPACES + PLAIN:
            for node in dumps(triple, include, source, name_filter):
                location = node.get("loc", {})
                file = location.get("file") or location.get("expansionLoc", {}).get("file", "")
                if name_filter in PLAIN and not file.startswith(str(include)):
                    continue
                scope = name_filter if name_filter in NAMESPACES else ""
                if node.get("kind") == "NamespaceDecl" or scope:
                    found.walk(node, scope if node.get("kind") != "NamespaceDecl" else scope)
                else:
                    found.walk(node, "")

        # An overloaded name has no address of its own; its declarations are checked only through the export
        # table below.
        overloaded = {name for name in found.functions if found.functions.count(name) > 1}
        found.references += [f"&{name}" for name in dict.fromkeys(found.functions) if name not in overloaded and name not in found.templates]
        references = work / "references.cpp"
        lines = [f'#include "{header}"' for header in headers]
        lines += ["template <typename T> void keep(T value) { asm volatile(\"\" : : \"g\"(&value)); }",
                  "int main() {"] + [f"    keep({reference});" for reference in found.references] + ["}"]
        references.write_text("\n".join(lines) + "\n")
        run([compiler, "-std=c++20", "-O0", "-fno-access-control", f"-I{include}", "-c", str(references), "-o", str(work / "r.o")])
        link = subprocess.run([compiler, str(work / "r.o"), "-o", str(work / "r.exe"), f"-L{prefix / 'lib'}",
                               "-lvantrel"], capture_output=True, text=True)
        problems = [line for line in link.stderr.splitlines() if "undefined reference" in line]

        imported = set()
        for line in run([f"{triple}-nm", "-u", str(work / "r.o")]).splitlines():
            symbol = line.split()[-1]
            if symbol.startswith("__imp_"):
                symbol = symbol[len("__imp_"):]
                imported.add(symbol[1:] if triple.startswith("i686") else symbol)
        exports = re.findall(r"^\s*\[\s*\d+\] (\S+)$", run([objdump, "-p", str(prefix / "bin" / "vantrel.dll")]),
                             re.M)
        rest = sorted(set(exports) - imported - {"RAND_poll"})
        readable = run([demangle, "--no-strip-underscore"], input="\n".join(rest)).splitlines() if rest else []
        owners = tuple(f"{name}::" for name in found.classes)
        for symbol, text in zip(rest, readable):
            text = INLINE_NAMESPACES.sub("", text)
            text = re.sub(r"^(vtable|typeinfo|typeinfo name|VTT|construction vtable|(non-)?virtual thunk to|"
                          r"covariant return thunk to) (for )?", "", text)
            text = text.split("-in-")[-1]  # the vtable of a base class within a derived one
            declared = text.split("(")[0] in found.functions  # an overload, which has no address to take
            if declared or text.startswith(owners) or text in found.classes or \
                    any(f"{name}<" in text for name in found.templates):
                continue
            problems.append(f"exported but not declared for hosts: {symbol} ({text})")
        print(f"{len(found.references)} declarations and {len(found.classes)} classes, {len(exports)} exports")
        if problems:
            print("\n".join(problems), file=sys.stderr)
            sys.exit(1)


if __name__ == "__main__":
    main()
