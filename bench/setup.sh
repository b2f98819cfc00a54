#!/bin/sh
# Set-up of the solver benchmark: Debian's UMFPACK as a peer to compare with
# (used through its public API only), with a single-threaded BLAS.
set -e
apt-get install -y libsuitesparse-dev libopenblas0-serial
