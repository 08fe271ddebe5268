"""What a figure was measured on: the processor by its name, and as a counted program sees it under
valgrind. The one place every script asks; the benchmark program (bench/main.cpp) reads the same
line of /proc/cpuinfo for its own results, being C++."""

import functools
import hashlib
import shutil
import subprocess
from pathlib import Path


def processor():
    """The processor's name, as the benchmarks record it: what a time was measured on. An exact
    count depends on counting_processor() instead."""
    try:
        for line in Path("/proc/cpuinfo").read_text(encoding="utf-8").splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "model name" and value.strip():
                return value.strip()
    except OSError:
        pass
    return "unknown"


# Where glibc's dynamic loader may be; run as a program, it lists what it found out about the
# processor (glibc 2.33 on).
LOADERS = ["/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"]


@functools.cache
def counting_processor():
    """The processor as a program sees it under valgrind, which is what an exact count depends on:
    valgrind shows its programs a model of its own, picked by the class of the host's features,
    and glibc picks its memcpy and the like by that model. Two machines that give the same text
    count alike, whatever their processors' names; "unknown" where it cannot be told."""
    loader = next((path for path in LOADERS if Path(path).exists()), None)
    if loader is None or shutil.which("valgrind") is None:
        return "unknown"
    seen = subprocess.run(
        ["valgrind", "--tool=none", "-q", loader, "--list-diagnostics"],
        capture_output=True,
        text=True,
        check=False,
    )
    features = sorted(
        line for line in seen.stdout.splitlines() if line.startswith("x86.cpu_features.")
    )
    if seen.returncode != 0 or not features:
        return "unknown"
    basic = dict(line.partition("=")[::2] for line in features if ".basic." in line)
    version = subprocess.run(
        ["valgrind", "--version"], capture_output=True, text=True, check=False
    ).stdout.strip()
    digest = hashlib.sha256("\n".join(features).encode()).hexdigest()[:8]
    family = int(basic.get("x86.cpu_features.basic.family", "0"), 16)
    model = int(basic.get("x86.cpu_features.basic.model", "0"), 16)
    return f"{version}'s family {family} model {model}, features {digest}"
