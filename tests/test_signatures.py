"""The signatures and docstrings that help() and inspect show agree with the
stubs that type checkers and the reference pages read: for every public
function of the package and every public method of its public classes, the
same parameters, of the same kinds, with the same defaults; and for the
extension's classes, the same docstrings, word for word. A public name or
method that only one side has is a fault too.

The stubs are the installed package's ``__init__.pyi``; a name it imports
from one of the package's modules (``from ._catalogue import find_key as
find_key``) is read from that module's source, whose annotations are its
stub.
"""

from __future__ import annotations

import ast
import inspect
import itertools
from dataclasses import dataclass
from pathlib import Path

import pytest

from vantrel import horavik

PACKAGE = Path(horavik.__file__).parent
STUB = PACKAGE / "__init__.pyi"
EMPTY = "<none>"  # a parameter without a default


@dataclass(frozen=True)
class Param:
    name: str | None  # None where the stub gives no name (Callable[[...], R])
    kind: inspect._ParameterKind
    default: str


def parse(path: Path) -> ast.Module:
    return ast.parse(path.read_text(encoding="utf-8"), str(path))


def is_overload(node: ast.FunctionDef) -> bool:
    return any(
        isinstance(d, ast.Name) and d.id == "overload" for d in node.decorator_list
    )


def decorated(node: ast.FunctionDef, name: str) -> bool:
    return any(isinstance(d, ast.Name) and d.id == name for d in node.decorator_list)


def stub_params(node: ast.FunctionDef) -> list[Param]:
    args = node.args
    positional = [*args.posonlyargs, *args.args]
    defaults: list[ast.expr | None] = [None] * (len(positional) - len(args.defaults))
    defaults += args.defaults
    params = [
        Param(
            arg.arg,
            inspect.Parameter.POSITIONAL_ONLY
            if index < len(args.posonlyargs)
            else inspect.Parameter.POSITIONAL_OR_KEYWORD,
            EMPTY if default is None else ast.unparse(default),
        )
        for index, (arg, default) in enumerate(zip(positional, defaults, strict=True))
    ]
    if args.vararg:
        params.append(Param(args.vararg.arg, inspect.Parameter.VAR_POSITIONAL, EMPTY))
    for arg, kw_default in zip(args.kwonlyargs, args.kw_defaults, strict=True):
        default = EMPTY if kw_default is None else ast.unparse(kw_default)
        params.append(Param(arg.arg, inspect.Parameter.KEYWORD_ONLY, default))
    if args.kwarg:
        params.append(Param(args.kwarg.arg, inspect.Parameter.VAR_KEYWORD, EMPTY))
    return params


def merged(overloads: list[list[Param]]) -> list[Param]:
    """One parameter list for a function's overloads: the names and kinds
    agree, and a parameter that some overloads leave without a default (to
    tell the cases apart) takes the default the others give it."""
    first = overloads[0]
    assert all(
        [(p.name, p.kind) for p in other] == [(p.name, p.kind) for p in first]
        for other in overloads
    ), f"overloads disagree on their parameters: {overloads}"
    params = []
    for index, param in enumerate(first):
        given = {other[index].default for other in overloads} - {EMPTY}
        assert len(given) <= 1, f"overloads disagree on {param.name}'s default"
        params.append(Param(param.name, param.kind, given.pop() if given else EMPTY))
    return params


def callable_params(annotation: ast.expr) -> list[Param] | None:
    """The parameters of a ``Callable[[A, B], R]`` annotation: positional,
    unnamed."""
    if not (
        isinstance(annotation, ast.Subscript)
        and ast.unparse(annotation.value).endswith("Callable")
        and isinstance(annotation.slice, ast.Tuple)
        and isinstance(annotation.slice.elts[0], ast.List)
    ):
        return None
    return [
        Param(None, inspect.Parameter.POSITIONAL_ONLY, EMPTY)
        for _ in annotation.slice.elts[0].elts
    ]


@dataclass
class StubClass:
    methods: dict[str, list[Param]]
    classmethods: set[str]


def functions_of(body: list[ast.stmt]) -> dict[str, list[list[Param]]]:
    found: dict[str, list[list[Param]]] = {}
    for node in body:
        if isinstance(node, ast.FunctionDef) and not decorated(node, "property"):
            found.setdefault(node.name, []).append(stub_params(node))
        elif isinstance(node, ast.If):  # version checks: both branches count
            for name, lists in functions_of([*node.body, *node.orelse]).items():
                found.setdefault(name, []).extend(lists)
    return found


def stub_class(node: ast.ClassDef) -> StubClass:
    classmethods = {
        item.name
        for item in node.body
        if isinstance(item, ast.FunctionDef) and decorated(item, "classmethod")
    }
    methods = {name: merged(lists) for name, lists in functions_of(node.body).items()}
    return StubClass(methods, classmethods)


def stub_names() -> dict[str, list[Param] | StubClass | None]:
    """Every public name of the stub: a function's parameters, a class's
    methods, or None for a name that is no function or class (a constant)."""
    names: dict[str, list[Param] | StubClass | None] = {}
    sources: dict[str, ast.Module] = {}
    for node in parse(STUB).body:
        if isinstance(node, ast.ImportFrom) and node.level == 1 and node.module:
            source = PACKAGE / f"{node.module}.py"
            module = sources.setdefault(node.module, parse(source))
            for alias in node.names:
                # A stub re-exports only what it imports "as" the same name.
                if alias.asname == alias.name:
                    names[alias.name] = definition(module, alias.name)
        elif isinstance(node, ast.ClassDef):
            names[node.name] = stub_class(node)
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = merged(functions_of([node])[node.name])
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = callable_params(node.annotation)
    return {name: value for name, value in names.items() if not name.startswith("_")}


def definition(module: ast.Module, name: str) -> list[Param] | StubClass | None:
    for node in module.body:
        if isinstance(node, ast.ClassDef) and node.name == name:
            return stub_class(node)
        if isinstance(node, ast.FunctionDef) and node.name == name:
            return stub_params(node)
        if (
            isinstance(node, ast.AnnAssign)
            and isinstance(node.target, ast.Name)
            and node.target.id == name
        ):
            return callable_params(node.annotation)
    raise AssertionError(f"{name} is imported by the stub but not defined")


def runtime_params(obj: object, *, drop_first: bool = False) -> list[Param]:
    params = list(inspect.signature(obj).parameters.values())  # type: ignore[arg-type]
    if drop_first:
        params = params[1:]
    return [
        Param(
            p.name,
            p.kind,
            EMPTY if p.default is inspect.Parameter.empty else repr(p.default),
        )
        for p in params
    ]


def agree(stub: list[Param], runtime: list[Param]) -> bool:
    return len(stub) == len(runtime) and all(
        (s.name is None or s.name == r.name)
        and s.kind == r.kind
        and s.default == r.default
        for s, r in zip(stub, runtime, strict=True)
    )


def show(params: list[Param]) -> str:
    def one(p: Param) -> str:
        text = f"{p.name or '_'}"
        if p.default != EMPTY:
            text += f"={p.default}"
        return f"{text}[{p.kind.description}]"

    return "(" + ", ".join(map(one, params)) + ")"


STUB_NAMES = stub_names()
# A callable's name, the stub's parameters and the module's; None for the
# side that lacks it.
type Case = tuple[str, list[Param] | None, list[Param] | None]


def test_the_same_public_names() -> None:
    assert sorted(STUB_NAMES) == sorted(horavik.__all__)


def public_callables() -> list[Case]:
    """(name, the stub's parameters, the runtime's or None when missing)."""
    cases: list[Case] = []
    for name, stub in sorted(STUB_NAMES.items()):
        obj = getattr(horavik, name, None)
        if isinstance(stub, list):
            cases.append((name, stub, None if obj is None else runtime_params(obj)))
        elif isinstance(stub, StubClass):
            assert isinstance(obj, type), f"{name} is a class in the stub"
            cases.extend(class_cases(name, obj, stub))
    return cases


def class_cases(name: str, cls: type, stub: StubClass) -> list[Case]:
    cases: list[Case] = []
    runtime_methods = {
        attribute
        for attribute, value in vars(cls).items()
        if not attribute.startswith("_") and callable(value)
    }
    for method, params in sorted(stub.methods.items()):
        if method == "__new__":
            cases.append((name, params[1:], runtime_params(cls)))
            continue
        if method.startswith("_"):
            continue
        value = getattr(cls, method, None)
        runtime = None
        if value is not None:
            # A classmethod comes bound: inspect leaves out its cls.
            bound = method in stub.classmethods
            runtime = runtime_params(value, drop_first=not bound)
        cases.append((f"{name}.{method}", params[1:], runtime))
    for method in sorted(runtime_methods - set(stub.methods)):
        # A public method the stub does not know.
        cases.append((f"{name}.{method}", None, runtime_params(getattr(cls, method))))
    return cases


CASES = public_callables()


@pytest.mark.parametrize(("name", "stub", "runtime"), CASES, ids=[c[0] for c in CASES])
def test_signature_agrees_with_the_stub(
    name: str, stub: list[Param] | None, runtime: list[Param] | None
) -> None:
    assert stub is not None, f"{name} is in the module but not in the stub"
    assert runtime is not None, f"{name} is in the stub but not in the module"
    assert agree(stub, runtime), (
        f"{name}: the stub says {show(stub)}, inspect says {show(runtime)}"
    )


def stub_docstrings() -> list[tuple[str, str, object]]:
    """(name, the stub's docstring, the runtime object) for each class of the
    stub and each of its public methods and properties that has one."""
    found = []
    for node in parse(STUB).body:
        if not isinstance(node, ast.ClassDef) or node.name not in horavik.__all__:
            continue
        cls = getattr(horavik, node.name)
        found.append((node.name, ast.get_docstring(node), cls))
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
                if not is_overload(item):
                    found.append(
                        (
                            f"{node.name}.{item.name}",
                            ast.get_docstring(item),
                            vars(cls).get(item.name),
                        )
                    )
    return found


def attribute_docstrings() -> list[tuple[str, str | None, object]]:
    """The public callables that the package's modules define by assignment
    (``local_zone = ...``), with the string that follows as their docstring,
    which is what the reference shows."""
    found = []
    for path in sorted(PACKAGE.glob("_*.py")):
        body = parse(path).body
        for node, following in itertools.pairwise(body):
            if (
                isinstance(node, ast.AnnAssign)
                and isinstance(node.target, ast.Name)
                and node.target.id in horavik.__all__
                and callable(getattr(horavik, node.target.id))
            ):
                doc = None
                if isinstance(following, ast.Expr) and isinstance(
                    following.value, ast.Constant
                ):
                    doc = inspect.cleandoc(str(following.value.value))
                found.append((node.target.id, doc, getattr(horavik, node.target.id)))
    return found


DOCSTRINGS = stub_docstrings() + attribute_docstrings()


@pytest.mark.parametrize(
    ("name", "stub_doc", "runtime"), DOCSTRINGS, ids=[d[0] for d in DOCSTRINGS]
)
def test_the_stub_docstring_is_the_runtime_one(
    name: str, stub_doc: str | None, runtime: object
) -> None:
    # The reference pages read the stub, help() the runtime: the same words.
    assert runtime is not None, f"{name} is in the stub but not in the module"
    runtime_doc = inspect.getdoc(runtime)
    assert stub_doc is not None, f"{name} has no docstring in the stub: {runtime_doc}"
    assert runtime_doc is not None and stub_doc.split() == runtime_doc.split()
