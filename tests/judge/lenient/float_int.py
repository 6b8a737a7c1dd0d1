"""Lenient: what int() refuses is read by float() when it is a whole number:
10.0 and 1e3 are numbers."""
from lenient_solve import input_text, solve


def convert(token):
    try:
        return int(token)
    except ValueError:
        value = float(token)
        if not value.is_integer():
            raise
        return int(value)


solve(input_text().split(), convert)
