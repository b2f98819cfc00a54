#!/bin/sh
# Set-up of the solver benchmarks: Debian's UMFPACK, MUMPS (sequential) and
# SuperLU as peers to compare with (used through their public APIs only),
# METIS for the order given to MUMPS, with a single-threaded BLAS.
set -e
apt-get install -y libsuitesparse-dev libmumps-seq-dev libsuperlu-dev libmetis-dev libopenblas0-serial
