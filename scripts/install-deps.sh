#!/usr/bin/env bash
# Installs every Debian 12 package the build, the programs and the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_if_needed=""
if [ "$(id -u)" != "0" ]; then
    sudo_if_needed="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$sudo_if_needed apt-get update
# jackd2 asks whether to run with real-time priority; the default answer is fine
$sudo_if_needed apt-get install -y --no-install-recommends $(grep -v '^#' scripts/packages.txt)
