"""Finding the library: KORRIN_LIBRARY, next to the package, the system's loader."""

import os
import subprocess
import sys

import pytest
from pathlib import Path

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
SCRIPT = """import sys
import korrin
try:
    korrin.library_version()
except korrin.LibraryNotFoundError as e:
    print(e)
    sys.exit(3)
"""


def run(environment):
    env = {k: v for k, v in os.environ.items() if k not in ("KORRIN_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(environment, PYTHONPATH=str(PACKAGE_ROOT))
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env,
                          capture_output=True, text=True)


def test_a_missing_korrin_library_names_the_file():
    result = run({"KORRIN_LIBRARY": "/nonexistent/libKorrinARMCortex.so.8"})
    assert result.returncode == 3, result.stderr
    assert "KORRIN_LIBRARY" in result.stdout
    assert "/nonexistent/libKorrinARMCortex.so.8: no such file" in result.stdout


def test_without_korrin_library_names_every_place_looked():
    # Only the package and the loader's default paths, where no Korrin is installed here.
    result = run({})
    if result.returncode == 0:
        pytest.skip("a system-wide installation of the library answered")
    assert result.returncode == 3, result.stderr
    assert str(PACKAGE_ROOT / "korrin" / "libKorrinARMCortex.so.8") in result.stdout
    assert "through the system's loader" in result.stdout


def test_the_library_in_use_is_the_one_named():
    import korrin

    assert korrin.library_path() == os.path.realpath(os.environ["KORRIN_LIBRARY"])
    assert korrin.library_version().split(".")[0] == str(korrin.LIBRARY_MAJOR)


def test_a_copy_of_the_library_alone_knows_its_parts(simulator, tmp_path):
    import shutil

    library = tmp_path / "libKorrinARMCortex.so.8"  # nothing beside it
    shutil.copy(os.environ["KORRIN_LIBRARY"], library)
    sim = simulator("LPC1768")
    script = f"""import korrin
with korrin.connect({sim.pty!r}) as target:
    print(target.device.name, target.info().part_id)
with korrin.connect({sim.pty!r}, device=2008) as target:
    print(target.info().part_id)
"""
    env = dict(os.environ, KORRIN_LIBRARY=str(library), PYTHONPATH=str(PACKAGE_ROOT))
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    identified, part_id = result.stdout.splitlines()
    assert identified == f"LPC1768 {0x26013F37}"
    assert int(part_id) == 0x26013F37


def test_a_library_without_its_part_list_is_refused_by_name():
    from types import SimpleNamespace

    import korrin
    from korrin import catalogue

    older = SimpleNamespace(handle=SimpleNamespace(), path="/old/libKorrinARMCortex.so.8")
    with pytest.raises(korrin.CatalogueNotFoundError) as refused:
        catalogue.load(older)
    assert "/old/libKorrinARMCortex.so.8" in str(refused.value)
    assert "kr_parts_count" in str(refused.value) and "device=N" in str(refused.value)
