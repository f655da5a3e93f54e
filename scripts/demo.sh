#!/usr/bin/env bash
# Runs the engine once on a built-in demo configuration and shows what it did.
set -euo pipefail
BUILD=${1:-build}
echo "The demo configuration comes with the mail adapter; built programs:"
ls "$BUILD/bin" 2>/dev/null || true
