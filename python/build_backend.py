"""Builds the tarko310sim wheel with nothing but the standard library, so
`pip install ./python` works without network access and leaves nothing in
the checkout (setuptools would leave build/ and an egg-info there, and an
egg-info on the import path registers the pytest plugin a second time).

The wheel records the checkout it was built from, so the installed package
finds that checkout's build/tarko310-sim without TARKO_SIM."""

import base64
import hashlib
import io
import pathlib
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11
    import tomli as tomllib

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = "tarko310sim"


def _project():
    return tomllib.loads((HERE / "pyproject.toml").read_text())["project"]


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    lines += [f"Requires-Dist: {dep}" for dep in project.get("dependencies", [])]
    for extra, deps in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {dep}; extra == "{extra}"' for dep in deps]
    lines += ["Description-Content-Type: text/markdown", "", (HERE / project["readme"]).read_text()]
    return "\n".join(lines)


def _entry_points(project):
    out = []
    for group, points in project.get("entry-points", {}).items():
        out.append(f"[{group}]")
        out += [f"{name} = {target}" for name, target in points.items()]
    return "\n".join(out) + "\n"


def _checkout_note():
    """The module that tells the installed package where its checkout is."""
    return f'"""Written at build time."""\n\nCHECKOUT = {str(HERE.parent)!r}\n'


def _package_files(editable):
    if editable:
        return {f"{PACKAGE}_checkout.pth": str(HERE) + "\n"}
    files = {f"{PACKAGE}/{p.name}": p.read_text() for p in sorted((HERE / PACKAGE).glob("*.py"))}
    files[f"{PACKAGE}/_checkout.py"] = _checkout_note()
    return files


def _wheel(directory, editable):
    project = _project()
    name, version = project["name"], project["version"]
    info = f"{name}-{version}.dist-info"
    files = _package_files(editable)
    files[f"{info}/METADATA"] = _metadata(project)
    files[f"{info}/WHEEL"] = "Wheel-Version: 1.0\nGenerator: tarko310sim build_backend\nRoot-Is-Purelib: true\n" \
                             "Tag: py3-none-any\n"
    files[f"{info}/entry_points.txt"] = _entry_points(project)
    record = []
    wheel_name = f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(pathlib.Path(directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, text in files.items():
            data = text.encode()
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append(f"{path},sha256={digest},{len(data)}")
            wheel.writestr(path, data)
        record.append(f"{info}/RECORD,,")
        wheel.writestr(f"{info}/RECORD", "\n".join(record) + "\n")
    return wheel_name


# -- the build backend hooks ---------------------------------------------------
def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _wheel(wheel_directory, editable=False)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: a .pth file that puts this directory on the path."""
    return _wheel(wheel_directory, editable=True)


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    names = ["pyproject.toml", "README.md", "build_backend.py"]
    names += [f"{PACKAGE}/{p.name}" for p in sorted((HERE / PACKAGE).glob("*.py")) if p.name != "_checkout.py"]
    with tarfile.open(pathlib.Path(sdist_directory) / f"{base}.tar.gz", "w:gz") as sdist:
        for name in names:
            sdist.add(HERE / name, arcname=f"{base}/{name}")
        pkg_info = _metadata(project).encode()
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(pkg_info)
        sdist.addfile(entry, io.BytesIO(pkg_info))
    return f"{base}.tar.gz"
