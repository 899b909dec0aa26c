#!/usr/bin/env python3
"""The layer rule of src/core as a test.

Lists what each folder of src/core includes of the others and fails on an arrow against the order
that the README's Layout section gives:

    platform/ at the base (it includes nothing of the core), then common/, crypto/, archive/,
    formats/; create/ and extract/ side by side (never each other); repair/ on top of both;
    identity/ on archive/ and what lies below it; wipe/ on common/ and platform/.

It also fails on a Qt header or a window header ("gui/...") included anywhere in src/core, on an
include of a folder the order does not know, and on a file whose namespace is not its folder's
(quindrell::<folder>).

    check_layers.py SRC              check SRC/core (prints the arrows found)
    check_layers.py --self-check SRC plant each kind of wrong include in a copy of SRC/core and
                                     check that every one is caught (and that the copy passes first)
"""
import pathlib
import re
import shutil
import sys
import tempfile

# Each folder and the folders it may include (besides itself).
BELOW = {
    'platform': set(),
    'common': {'platform'},
    'crypto': {'platform', 'common'},
    'archive': {'platform', 'common', 'crypto'},
    'formats': {'platform', 'common', 'crypto', 'archive'},
    'create': {'platform', 'common', 'crypto', 'archive', 'formats'},
    'extract': {'platform', 'common', 'crypto', 'archive', 'formats'},
    'repair': {'platform', 'common', 'crypto', 'archive', 'formats', 'create', 'extract'},
    'identity': {'platform', 'common', 'crypto', 'archive'},
    'wipe': {'platform', 'common'},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r'^Q[A-Za-z]*$|^Qt[A-Za-z]*/')
NAMESPACE = re.compile(r'^\s*namespace\s+(quindrell(?:::\w+)*)\s*\{', re.M)


def sources(core):
    return sorted(p for p in core.rglob('*') if p.suffix in ('.h', '.cpp'))


def scan(core):
    """Returns (arrows, faults): arrows maps (from, to) to the files that draw it."""
    arrows, faults = {}, []
    for path in sources(core):
        rel = path.relative_to(core)
        folder = rel.parts[0]
        text = path.read_text(encoding='utf-8')
        if len(rel.parts) != 2 or folder not in BELOW:
            faults.append(f'{rel}: not in a folder of the layer order')
            continue
        for bracket, name in INCLUDE.findall(text):
            if bracket == '<':
                if QT_HEADER.search(name):
                    faults.append(f'{rel}: includes the Qt header <{name}>')
                continue
            parts = name.split('/')
            if parts[0] == 'gui':
                faults.append(f'{rel}: includes the window header "{name}"')
            elif parts[0] == 'core' and len(parts) >= 3:
                target = parts[1]
                if target == folder:
                    continue
                arrows.setdefault((folder, target), []).append(str(rel))
                if target not in BELOW:
                    faults.append(f'{rel}: includes "{name}" of a folder the layer order does not know')
                elif target not in BELOW[folder]:
                    faults.append(f'{rel}: {folder}/ includes {target}/ ("{name}"), against the layer order')
            else:
                faults.append(f'{rel}: includes "{name}", not written from src/ ("core/...")')
        for ns in NAMESPACE.findall(text):
            if ns != f'quindrell::{folder}' and not ns.startswith(f'quindrell::{folder}::'):
                faults.append(f'{rel}: namespace {ns} in folder {folder}/')
        if not any(ns.startswith(f'quindrell::{folder}') for ns in NAMESPACE.findall(text)):
            faults.append(f'{rel}: no namespace quindrell::{folder}')
    return arrows, faults


def check(src):
    core = pathlib.Path(src) / 'core'
    arrows, faults = scan(core)
    for (a, b), files in sorted(arrows.items()):
        print(f'{a}/ -> {b}/  ({len(files)} files)')
    for f in faults:
        print('FAULT ' + f)
    print(f'{len(arrows)} arrows between folders, {len(faults)} faults')
    return 1 if faults else 0


# Wrong includes to plant, one at a time: (folder whose first source gets the line, line, what the
# fault must name).
PLANTED = [
    ('create', '#include "core/extract/qvr_reader.h"', 'create/ includes extract/'),
    ('extract', '#include "core/create/job_io.h"', 'extract/ includes create/'),
    ('common', '#include "core/crypto/hash.h"', 'common/ includes crypto/'),
    ('platform', '#include "core/common/bytes.h"', 'platform/ includes common/'),
    ('formats', '#include "core/create/zip_job.h"', 'formats/ includes create/'),
    ('identity', '#include "core/extract/qvr_reader.h"', 'identity/ includes extract/'),
    ('wipe', '#include "core/archive/records.h"', 'wipe/ includes archive/'),
    ('archive', '#include "core/repair/rebuild.h"', 'archive/ includes repair/'),
    ('crypto', '#include <QString>', 'Qt header <QString>'),
    ('archive', '#include <QtCore/QByteArray>', 'Qt header <QtCore/QByteArray>'),
    ('common', '#include "gui/program.h"', 'window header "gui/program.h"'),
    ('common', '#include "extract/qvr_reader.h"', 'not written from src/'),
    ('create', '#include "core/tools/x.h"', 'does not know'),
    ('wipe', 'namespace quindrell::extract { int planted; }', 'namespace quindrell::extract in folder wipe/'),
]


def self_check(src):
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        core = pathlib.Path(tmp) / 'core'
        shutil.copytree(pathlib.Path(src) / 'core', core)
        _, faults = scan(core)
        if faults:
            print('the copy fails before anything is planted:\n  ' + '\n  '.join(faults))
            return 1
        for folder, line, expected in PLANTED:
            target = next(p for p in sources(core / folder) if p.suffix == '.h')
            original = target.read_text(encoding='utf-8')
            target.write_text(original + '\n' + line + '\n', encoding='utf-8')
            _, faults = scan(core)
            target.write_text(original, encoding='utf-8')
            caught = [f for f in faults if expected in f]
            print(f'{"caught" if caught else "MISSED"}: {line} in {folder}/ -> {caught or faults}')
            failures += not caught
    return 1 if failures else 0


if __name__ == '__main__':
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == '--self-check':
        sys.exit(self_check(args[1]))
    if len(args) == 1:
        sys.exit(check(args[0]))
    print(__doc__)
    sys.exit(2)
