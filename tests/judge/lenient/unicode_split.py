"""Lenient tokenizer only: str.split() separates at Unicode spaces and at
\\x1c-\\x1f; every token is then read strictly, as factref reads a number."""
import re

from lenient_solve import input_text, solve

STRICT = re.compile(r"[+-]?[0-9]+")


def convert(token):
    if STRICT.fullmatch(token) is None:
        raise ValueError(token)
    return int(token)


solve(input_text().split(), convert)
