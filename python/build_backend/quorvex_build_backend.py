"""The PEP 517 build backend of the Python package: the project's own CMake build makes
the package (target quorvex_python), and this packs it into a wheel with the standard
library alone, so `pip install --no-build-isolation .` works offline.

config_settings (pip: --config-settings KEY=VALUE):
    build-dir   the CMake build folder to use and keep (default: a temporary folder)
    build-type  CMAKE_BUILD_TYPE (default RelWithDebInfo, as the project's build)
    jobs        parallel build jobs (default: up to 6)
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _project() -> dict:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _version() -> str:
    # The version is the CMake project's, so the two cannot drift apart.
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project VERSION")
    return found.group(1)


def _tag() -> str:
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = interpreter + sys.abiflags
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{interpreter}-{abi}-{platform}"


def _metadata() -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {_version()}",
        f"Summary: {project.get('description', '')}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for requirement in project.get("dependencies", []):
        lines.append(f"Requires-Dist: {requirement}")
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        for requirement in requirements:
            lines.append(f'Requires-Dist: {requirement}; extra == "{extra}"')
    return "\n".join(lines) + "\n"


def _dist_info() -> str:
    return f"{_project()['name']}-{_version()}.dist-info"


def _wheel_file() -> str:
    return f"Wheel-Version: 1.0\nGenerator: quorvex_build_backend\nRoot-Is-Purelib: false\nTag: {_tag()}\n"


def _setting(config_settings, key, default):
    value = (config_settings or {}).get(key)
    return default if value in (None, "") else value


def _build_package(config_settings) -> tuple[pathlib.Path, pathlib.Path | None]:
    """Runs CMake; returns the built package folder and the temporary folder to remove."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("building quorvex needs CMake (Debian: apt-get install cmake)")
    kept = _setting(config_settings, "build-dir", None)
    scratch = None
    if kept is None:
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="quorvex-wheel-"))
        build = scratch
    else:
        build = pathlib.Path(kept).resolve()
    jobs = str(_setting(config_settings, "jobs", min(6, os.cpu_count() or 1)))
    configure = [
        cmake, "-S", str(ROOT), "-B", str(build),
        f"-DCMAKE_BUILD_TYPE={_setting(config_settings, 'build-type', 'RelWithDebInfo')}",
        f"-DPython3_EXECUTABLE={sys.executable}",
        "-DQUORVEX_BUILD_PYTHON=ON",
        "-DQUORVEX_BUILD_TESTS=OFF",
        "-DQUORVEX_BUILD_MEX=OFF",
    ]
    subprocess.run(configure, check=True)
    subprocess.run([cmake, "--build", str(build), "--target", "quorvex_python", "-j", jobs], check=True)
    return build / "python" / "quorvex", scratch


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = pathlib.Path(metadata_directory) / _dist_info()
    target.mkdir(parents=True, exist_ok=True)
    (target / "METADATA").write_text(_metadata())
    (target / "WHEEL").write_text(_wheel_file())
    return target.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    package, scratch = _build_package(config_settings)
    try:
        name = f"{_project()['name']}-{_version()}-{_tag()}.whl"
        final = pathlib.Path(wheel_directory) / name
        partial = final.with_name(final.name + ".part")
        records = []
        with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
            for path in sorted(package.rglob("*")):
                if path.is_dir() or "__pycache__" in path.parts:
                    continue
                arcname = "quorvex/" + path.relative_to(package).as_posix()
                data = path.read_bytes()
                wheel.writestr(arcname, data)
                records.append(_record_line(arcname, data))
            dist_info = _dist_info()
            for file_name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
                data = text.encode()
                wheel.writestr(f"{dist_info}/{file_name}", data)
                records.append(_record_line(f"{dist_info}/{file_name}", data))
            records.append(f"{dist_info}/RECORD,,")
            wheel.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
        os.replace(partial, final)
        return name
    finally:
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)


def build_sdist(sdist_directory, config_settings=None):
    # The tracked sources (git ls-files), without build folders.
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True, capture_output=True).stdout
    base = f"{_project()['name']}-{_version()}"
    final = pathlib.Path(sdist_directory) / f"{base}.tar.gz"
    partial = final.with_name(final.name + ".part")
    with tarfile.open(partial, "w:gz") as archive:
        for name in sorted(filter(None, listed.decode().split("\0"))):
            archive.add(ROOT / name, arcname=f"{base}/{name}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)


        archive.addfile(info, io.BytesIO(data))
    os.replace(partial, final)
    return final.name
