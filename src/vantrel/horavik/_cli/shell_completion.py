"""Shell completion scripts for the ``horavik`` command, for bash and zsh.

The scripts are written from the command's own parser, so that a new command
or option is completed as soon as it exists.  Zone keys are not written into
them: at completion time the script reads the zone directories the command
itself would search (``HORAVIK_TZPATH`` or the usual locations, then the
tzdata package), one path component at a time, and offers the TZif files and
the directories that hold them.  That starts no process, so a Tab press takes
milliseconds, where running ``horavik list`` took a quarter of a second.
"""

from __future__ import annotations

import argparse
import re
import shlex
from dataclasses import dataclass
from typing import Literal

__all__ = ["script"]

# What a value is completed with: zone keys, fixed words, or nothing.
_Kind = Literal["keys", "words", "none"]

# Metavars whose values are zone keys, and the words offered for TIME.
_KEY_METAVARS = frozenset({"KEY", "PREFIX"})
_TIME_WORDS = ("now",)


@dataclass(frozen=True)
class _Value:
    kind: _Kind
    words: tuple[str, ...] = ()


@dataclass(frozen=True)
class _Option:
    names: tuple[str, ...]
    help: str
    value: _Value | None  # None: the option takes no value
    repeats: bool


@dataclass(frozen=True)
class _Command:
    name: str
    help: str
    options: tuple[_Option, ...]
    positionals: tuple[tuple[str, _Value, bool], ...]  # name, value, repeats


def _value_of(action: argparse.Action) -> _Value:
    if action.choices is not None:
        return _Value("words", tuple(str(choice) for choice in action.choices))
    if action.metavar in _KEY_METAVARS:
        return _Value("keys")
    if action.metavar == "TIME":
        return _Value("words", _TIME_WORDS)
    return _Value("none")


def _help_of(action: argparse.Action) -> str:
    text = action.help if isinstance(action.help, str) else ""
    return "" if text == argparse.SUPPRESS else text


def _options(parser: argparse.ArgumentParser) -> tuple[_Option, ...]:
    return tuple(
        _Option(
            tuple(action.option_strings),
            _help_of(action),
            None if action.nargs == 0 else _value_of(action),
            isinstance(action, argparse._AppendAction),
        )
        for action in parser._actions
        if action.option_strings
    )


def _subcommands(
    parser: argparse.ArgumentParser,
) -> argparse._SubParsersAction[argparse.ArgumentParser]:
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return action
    raise LookupError("the parser has no commands")


def _commands(parser: argparse.ArgumentParser) -> list[_Command]:
    subcommands = _subcommands(parser)
    summaries = {
        choice.dest: _help_of(choice) for choice in subcommands._choices_actions
    }
    return [
        _Command(
            name,
            summaries.get(name, ""),
            _options(sub),
            tuple(
                (
                    str(action.metavar or action.dest),
                    _value_of(action),
                    action.nargs in ("*", "+"),
                )
                for action in sub._actions
                if not action.option_strings
            ),
        )
        for name, sub in subcommands.choices.items()
    ]


def _first_sentence(text: str) -> str:
    """The help text up to its first colon, semicolon or full stop, for the
    one-line descriptions of a menu."""
    return re.split(r"[:;.](?:\s|$)", text, maxsplit=1)[0].strip()


# --- bash -----------------------------------------------------------------


def _bash_value(value: _Value) -> str:
    """The shell lines that complete ``value`` in ``$cur``."""
    if value.kind == "keys":
        return "_horavik_keys"
    if value.kind == "words":
        return f'COMPREPLY=($(compgen -W "{" ".join(value.words)}" -- "$cur"))'
    return "COMPREPLY=()"


def _bash_keys(roots: _Roots) -> str:
    """The bash function that completes a zone key in ``$cur``: the next
    path component of the keys under every root, a directory with its slash
    and no space after it, so that the next Tab goes on into it."""
    return (
        "_horavik_keys() {\n"
        "    # The zone directories horavik searches, read here and now: no\n"
        "    # process is started, so a Tab press takes milliseconds.\n"
        "    local root path name magic\n"
        "    local -a roots\n"
        "    local -A seen=()\n"
        "    if [[ -v HORAVIK_TZPATH ]]; then\n"
        '        IFS=: read -r -a roots <<< "$HORAVIK_TZPATH"\n'
        "    else\n"
        f"        roots=({_shell_words(roots.default)})\n"
        "    fi\n"
        f"    roots+=({_shell_words(roots.fallback)})\n"
        "    COMPREPLY=()\n"
        '    for root in "${roots[@]}"; do\n'
        "        [[ $root == /* && -d $root ]] || continue\n"
        '        for path in "$root/$cur"*; do\n'
        '            name=${path#"$root/"}\n'
        "            # No key has a component that starts with . or _ (the\n"
        "            # tzdata package's __init__.py); right/ and posix/ only\n"
        "            # repeat the zones, as localtime and posixrules do.\n"
        "            [[ /$name == */[._]* || -n ${seen[$name]} ]] && continue\n"
        "            case $name in\n"
        "            right | posix | localtime | posixrules) continue ;;\n"
        "            esac\n"
        "            if [[ -d $path ]]; then\n"
        '                seen[$name]=1 COMPREPLY+=("$name/")\n'
        "            # The top level holds the database's tables too (zone.tab,\n"
        "            # tzdata.zi...): only there is a file's magic worth a read.\n"
        "            elif [[ -f $path ]] && { [[ $name == */* ]] ||"
        ' { read -r -n 4 magic < "$path" && [[ $magic == TZif ]]; } 2>/dev/null; };'
        " then\n"
        '                seen[$name]=1 COMPREPLY+=("$name")\n'
        "            fi\n"
        "        done\n"
        "    done\n"
        "    if [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == */ ]]; then\n"
        "        compopt -o nospace 2>/dev/null\n"
        "    fi\n"
        "}\n"
    )


def _bash(commands: list[_Command], top: tuple[_Option, ...], roots: _Roots) -> str:
    top_words = " ".join(
        [command.name for command in commands] + [n for o in top for n in o.names]
    )
    cases: list[str] = []
    for command in commands:
        valued = [option for option in command.options if option.value is not None]
        prev_cases = "".join(
            f"            {'|'.join(option.names)}) {_bash_value(option.value)};"
            " return ;;\n"
            for option in valued
            if option.value is not None
        )
        option_words = " ".join(n for option in command.options for n in option.names)
        positional = (
            _bash_value(command.positionals[0][1])
            if command.positionals
            else "COMPREPLY=()"
        )
        cases.append(
            f"        {command.name})\n"
            f'            case "$prev" in\n{prev_cases}'
            "            esac\n"
            '            if [[ "$cur" == -* ]]; then\n'
            f'                COMPREPLY=($(compgen -W "{option_words}" -- "$cur"))\n'
            "            else\n"
            f"                {positional}\n"
            "            fi\n"
            "            ;;\n"
        )
    return (
        "# bash completion for horavik: commands, options and zone keys.\n"
        '# Load it with: eval "$(horavik completion bash)"\n'
        "\n"
        f"{_bash_keys(roots)}"
        "\n"
        "_horavik() {\n"
        '    local cur="${COMP_WORDS[COMP_CWORD]}"'
        ' prev="${COMP_WORDS[COMP_CWORD-1]}"\n'
        '    local command="" i\n'
        "    # The command is the first word that is no option: the options\n"
        "    # before it take no values.\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        '        if [[ "${COMP_WORDS[i]}" != -* ]]; then\n'
        '            command="${COMP_WORDS[i]}"\n'
        "            break\n"
        "        fi\n"
        "    done\n"
        '    case "$command" in\n'
        '        "")\n'
        f'            COMPREPLY=($(compgen -W "{top_words}" -- "$cur"))\n'
        "            ;;\n"
        f"{''.join(cases)}"
        "    esac\n"
        "}\n"
        "\n"
        "complete -F _horavik horavik\n"
    )


# --- zsh ------------------------------------------------------------------


def _zsh_quote(text: str) -> str:
    """``text`` inside a single-quoted _arguments entry: no brackets or
    colons, which _arguments reads as syntax, and quotes closed and
    reopened."""
    text = re.sub(r"[\[\]:]", " ", text)
    return " ".join(text.split()).replace("'", "'\\''")


def _zsh_action(value: _Value) -> str:
    if value.kind == "keys":
        return "_horavik_keys"
    if value.kind == "words":
        return f"({' '.join(value.words)})"
    return " "


def _zsh_option(option: _Option) -> list[str]:
    text = _zsh_quote(_first_sentence(option.help))
    value = (
        ""
        if option.value is None
        else f":{_zsh_quote(option.value.kind)}:{_zsh_action(option.value)}"
    )
    if option.names[0] in ("-h", "--help", "--version"):
        exclusive = "(- *)"
    elif option.repeats:
        exclusive = "*"
    else:
        exclusive = ""
    names = option.names
    if len(names) == 1:
        return [f"'{exclusive}{names[0]}[{text}]{value}'"]
    together = f"({' '.join(names)})" if not exclusive else exclusive
    return [f"'{together}'{{{','.join(names)}}}'[{text}]{value}'"]


def _zsh_keys(roots: _Roots) -> str:
    """The zsh function that completes a zone key, as the bash one does."""
    return (
        "_horavik_keys() {\n"
        "    # The zone directories horavik searches, read here and now: no\n"
        "    # process is started, so a Tab press takes milliseconds.\n"
        "    local root file name magic dir=${PREFIX%${PREFIX##*/}}\n"
        "    local -a roots dirs keys\n"
        "    local -A seen\n"
        "    if (( ${+HORAVIK_TZPATH} )); then\n"
        "        roots=(${(s.:.)HORAVIK_TZPATH})\n"
        "    else\n"
        f"        roots=({_shell_words(roots.default)})\n"
        "    fi\n"
        f"    roots+=({_shell_words(roots.fallback)})\n"
        "    for root in $roots; do\n"
        "        [[ $root == /* && -d $root ]] || continue\n"
        "        for file in $root/$dir*(N); do\n"
        "            name=${file#$root/}\n"
        "            # As in the bash script: no . or _ components, and not the\n"
        "            # trees and files that only repeat zones.\n"
        "            [[ /$name == */[._]* || -n $seen[$name] ]] && continue\n"
        "            case $name in\n"
        "            (right|posix|localtime|posixrules) continue ;;\n"
        "            esac\n"
        "            if [[ -d $file ]]; then\n"
        "                seen[$name]=1; dirs+=($name)\n"
        "            elif [[ -f $file ]] && { [[ $name == */* ]] ||"
        " { read -u 0 -k 4 magic < $file && [[ $magic == TZif ]]; } 2>/dev/null; };"
        " then\n"
        "                seen[$name]=1; keys+=($name)\n"
        "            fi\n"
        "        done\n"
        "    done\n"
        "    local expl\n"
        "    _wanted zones expl 'zone key' compadd -S / -- $dirs\n"
        "    _wanted zones expl 'zone key' compadd -- $keys\n"
        "}\n"
    )


def _zsh(commands: list[_Command], top: tuple[_Option, ...], roots: _Roots) -> str:
    menu = "".join(
        f"        '{command.name}:{_zsh_quote(command.help)}'\n" for command in commands
    )
    cases = []
    for command in commands:
        entries = [entry for option in command.options for entry in _zsh_option(option)]
        for name, value, repeats in command.positionals:
            what = _zsh_quote(name.lower())
            star = "*" if repeats else ""
            entries.append(f"'{star}:{what}:{_zsh_action(value)}'")
        lines = " \\\n                ".join(entries)
        cases.append(
            f"        {command.name})\n"
            f"            _arguments -S \\\n                {lines} && ret=0\n"
            "            ;;\n"
        )
    top_entries = " \\\n        ".join(
        entry for option in top for entry in _zsh_option(option)
    )
    return (
        "#compdef horavik\n"
        "# zsh completion for horavik: commands, options and zone keys.\n"
        "# Save it as _horavik in a directory of $fpath, or after compinit:\n"
        '# eval "$(horavik completion zsh)"\n'
        "\n"
        f"{_zsh_keys(roots)}"
        "\n"
        "_horavik() {\n"
        "    local curcontext=$curcontext state line ret=1\n"
        "    typeset -A opt_args\n"
        "    _arguments -C \\\n"
        f"        {top_entries} \\\n"
        "        ':command:->command' \\\n"
        "        '*:: :->argument' && ret=0\n"
        "    case $state in\n"
        "    command)\n"
        "        local -a commands\n"
        "        commands=(\n"
        f"{menu}"
        "        )\n"
        "        _describe -t commands 'horavik command' commands && ret=0\n"
        "        ;;\n"
        "    argument)\n"
        "        curcontext=${curcontext%:*:*}:horavik-$line[1]:\n"
        "        case $line[1] in\n"
        f"{''.join(cases)}"
        "        esac\n"
        "        ;;\n"
        "    esac\n"
        "    return ret\n"
        "}\n"
        "\n"
        "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
        '    _horavik "$@"\n'
        "else\n"
        "    compdef _horavik horavik\n"
        "fi\n"
    )


@dataclass(frozen=True)
class _Roots:
    """Where the scripts look for zone keys: ``default`` when HORAVIK_TZPATH
    is unset, and ``fallback``, the tzdata package's tree, after the rest."""

    default: tuple[str, ...]
    fallback: tuple[str, ...]


def _roots() -> _Roots:
    import importlib.util

    from .._tzpath import _DEFAULT_TZPATH

    try:
        spec = importlib.util.find_spec("tzdata")
    except (ImportError, ValueError):
        spec = None
    locations = () if spec is None else (spec.submodule_search_locations or ())
    fallback = tuple(f"{location}/zoneinfo" for location in locations)
    return _Roots(_DEFAULT_TZPATH, fallback)


def _shell_words(words: tuple[str, ...]) -> str:
    return " ".join(shlex.quote(word) for word in words)


def script(shell: str, parser: argparse.ArgumentParser) -> str:
    """The completion script of ``parser``'s commands for ``shell``, "bash"
    or "zsh"."""
    commands = _commands(parser)
    top = _options(parser)
    if shell == "bash":
        return _bash(commands, top, _roots()).rstrip("\n")
    if shell == "zsh":
        return _zsh(commands, top, _roots()).rstrip("\n")
    raise ValueError(f"no completion script for the shell {shell!r}")
