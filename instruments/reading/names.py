"""C++ function names as the demangler spells them, read bracket by bracket: a name's scopes
without its parameters, return type, ABI tags and template arguments, and the short form the
reports print. Only the standard library is used, so the heap report reads names without
pyelftools or capstone."""

import re

ABI_TAG = re.compile(r"\[abi:\w+\]")
CLONE = re.compile(r"(?: \[clone [^]]*\])+$")
# An operator's name, whose symbols must not be read as brackets.
# The longest operator first, and no more: "operator=<std::string_view>" is operator= with its
# template argument.
OPERATOR = re.compile(
    r"\boperator(?:\s+(?:new|delete)(?:\[\])?|\(\)|\[\]|->\*?|<=>|<<=|>>=|<<|>>|&&|\|\||\+\+|--"
    r"|[-+*/%^&|~!=<>]=?|,)"
)
QUALIFIERS = re.compile(r"(?:\s*(?:const|volatile|&&|&|noexcept))+$")
OPENING, CLOSING = "<([{", ">)]}"

# GCC moves the code it expects never to run (throwing, unwinding) into a part of its own.
COLD = " [clone .cold"


def top_level(text):
    """The indices of `text` that lie outside every pair of brackets."""
    depth = 0
    for index, character in enumerate(text):
        if character in CLOSING:
            depth -= 1
        elif character in OPENING:
            depth += 1
        elif depth == 0:
            yield index


def without_parameters(text):
    """A function's name without the parameters it ends with, if it does."""
    if text.endswith(")"):
        depth = 0
        for index in range(len(text) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(text[index], 0)
            if depth == 0:
                return text[:index]
    return text


def name_of(signature):
    """A function's scopes and name as a tuple, without its parameters, return type, ABI tags and
    template arguments: "void std::fill<int*, int>(int*, int*, int const&)" is ("std", "fill")."""
    operators = []

    def hide(found):
        operators.append(found.group(0))
        return f"\0{len(operators) - 1}\0"

    text = QUALIFIERS.sub("", OPERATOR.sub(hide, ABI_TAG.sub("", CLONE.sub("", signature.strip()))))
    # c++filt parts an operator from its template arguments with a space: "operator< <int>".
    text = re.sub(r"(\0\d+\0) <", r"\1<", text)
    text = without_parameters(text)
    spaces = [index for index in top_level(text) if text[index] == " "]
    if spaces:
        text = text[spaces[-1] + 1 :]
    plain = "".join(text[index] for index in top_level(text))
    parts = [part for part in plain.split("::") if part]
    return tuple(
        re.sub(r"\0(\d+)\0", lambda found: operators[int(found.group(1))], part) for part in parts
    )


def functions_named(routine, known):
    """The functions of `known` a routine's name can stand for."""
    wanted = name_of(routine)
    if len(wanted) == 1:
        return {name for name in known if name and name[-1] == wanted[0]}
    return {name for name in known if name == wanted}


# The standard libraries' inline namespaces, which a reader never writes: libc++'s std::__1 and
# libstdc++'s std::__cxx11.
INLINE_NAMESPACE = re.compile(r"\b(std::)(?:__1|__cxx11)::")


def as_written(name):
    """A name without the standard libraries' inline namespaces: std::__1::vector is
    std::vector, as the source spells it."""
    return INLINE_NAMESPACE.sub(r"\1", name)


def spelt_as(name, wanted):
    """Whether a demangled name is the function `wanted` spells, as a reader writes it: the
    name's end from a scope or a space on, whole or without its parameters ("fill",
    "demo::fill", "fill(int)", "main::{lambda(int)#1}::_FUN" for the lambda's function, as nm -C
    and debuggers print it), or its short form ("Box::size" for "Box<int>::size() const");
    spaces are not compared, so "f(int,int)" is "f(int, int)"."""
    name = as_written(CLONE.sub("", name))
    wanted = "".join(as_written(wanted).split())
    bare = QUALIFIERS.sub("", name)
    spellings = (name, bare, without_parameters(bare), short_name(name))
    for spelling in spellings:
        starts = [0, *(i + 1 for i, c in enumerate(spelling) if c in ": ")]
        if any("".join(spelling[start:].split()) == wanted for start in starts):
            return True
    return False


def unversioned(name):
    """A symbol's name without its version or PLT suffix: "malloc@plt" is malloc."""
    return name.split("@", 1)[0]


# The anonymous namespace's name, without the brackets that a name's reader takes for parameters.
ANONYMOUS = "anonymous_namespace_"


def short_name(name):
    """A name as a reader wants it in a path: no return type, parameters or template arguments."""
    cold = COLD in name
    text = re.sub(r" \[clone [^]]*\]", "", unversioned(name))
    if text.startswith("operator new") or text.startswith("operator delete"):
        text = text.split("(", 1)[0]
    else:
        # Read bracket by bracket, since parameters hold brackets of their own ("char const (&)
        # [6]"); the anonymous namespace's name is kept, under a name without brackets.
        parts = name_of(text.replace("(anonymous namespace)", ANONYMOUS))
        text = "::".join(parts).replace(ANONYMOUS, "{anonymous}") if parts else text
    return text + (" (cold)" if cold else "")
