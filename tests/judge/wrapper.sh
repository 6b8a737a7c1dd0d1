#!/bin/sh
# Runs its arguments as a program and passes its exit status on, as a
# student's run script does: a program killed by signal n gives 128 + n.
"$@"
exit $?
