#!/usr/bin/python3
# Independent readers for the foreign-archive tests (Debian's python modules):
#   oracle.py tar ARCHIVE            regular files and hard links of a TAR (any compression)
#   oracle.py zip ARCHIVE            files of a ZIP (folders and symbolic links left out)
#   oracle.py iso IMAGE OUT|-        files of an ISO 9660 image by pycdlib, under their Joliet names
#                                    when the image has them, else their ISO 9660 names without
#                                    ";version" and a trailing "."; written below OUT unless "-"
# Listings print one "size<TAB>name" line per file, sorted.
import os, stat, sys, tarfile, zipfile

def tar_list(path):
    rows, sizes = [], {}
    with tarfile.open(path) as t:
        for m in t.getmembers():
            if m.isreg():
                sizes[m.name] = m.size
                rows.append((m.size, m.name))
            elif m.islnk():
                rows.append((sizes.get(m.linkname, 0), m.name))
    return rows

def zip_list(path):
    rows = []
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            mode = i.external_attr >> 16
            if i.filename.endswith('/') or (i.create_system == 3 and stat.S_ISLNK(mode)):
                continue
            name = i.filename
            if not (i.flag_bits & 0x800) and i.create_system == 3:
                # Unix zip tools store the name's bytes as they are; unzip on Unix shows them so.
                try:
                    name = name.encode('cp437').decode('utf-8')
                except UnicodeError:
                    pass
            rows.append((i.file_size, name))
    return rows

def iso_files(path, out):
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.open(path)
    joliet = iso.has_joliet()
    facade = iso.get_joliet_facade() if joliet else iso.get_iso9660_facade()
    rows = []
    for root, dirs, files in facade.walk('/'):
        for f in files:
            full = (root.rstrip('/') + '/' + f)
            name = full.lstrip('/')
            if not joliet:
                name = '/'.join(p for p in name.split('/'))
                base = name.rsplit('/', 1)
                leaf = base[-1].split(';')[0]
                if leaf.endswith('.'):
                    leaf = leaf[:-1]
                name = (base[0] + '/' + leaf) if len(base) == 2 else leaf
            rec = facade.get_record(full)
            size = rec.get_data_length()
            rows.append((size, name))
            if out != '-':
                target = os.path.join(out, name)
                os.makedirs(os.path.dirname(target) or out, exist_ok=True)
                with open(target, 'wb') as fp:
                    if not (rec.rock_ridge is not None and rec.rock_ridge.is_symlink()):
                        facade.get_file_from_iso_fp(fp, full)
                    # else: a Rock Ridge symbolic link, an empty file in ISO 9660 terms
    iso.close()
    return rows

def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == 'tar':
        rows = tar_list(path)
    elif kind == 'zip':
        rows = zip_list(path)
    else:
        rows = iso_files(path, sys.argv[3])
    for size, name in sorted(rows, key=lambda r: (r[1], r[0])):
        print('%d\t%s' % (size, name))

main()
