#!/usr/bin/env python3
"""The administrative templates are well-formed XML, as a conforming parser reads them.

FOLDER (resources/policy): the ADMX and every LANGUAGE/*.adml are read with expat, with
namespaces, as UTF-8 declared in their XML declaration. The host test
tests/host/policy_templates_test.cpp reads them with rapidxml, which takes some text
that is not XML (an unescaped "&", an attribute given twice, bytes that are not UTF-8);
expat refuses each of those, and a translation is where they creep in.
"""
import os
import sys
import xml.parsers.expat

DECLARATION = b'<?xml version="1.0" encoding="utf-8"?>'


def faults_of(path):
    with open(path, "rb") as source:
        data = source.read()
    if not data.startswith(DECLARATION):
        return ["does not begin with %s" % DECLARATION.decode()]
    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as error:
        return ["not well-formed: %s" % error]
    return []


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: policy_templates_xml.py FOLDER")
    folder = sys.argv[1]
    files = []
    for top, _, names in os.walk(folder):
        files += [os.path.join(top, name) for name in names if name.endswith((".admx", ".adml"))]
    if not any(name.endswith(".admx") for name in files) or not any(name.endswith(".adml") for name in files):
        print("FAIL: %s holds no ADMX or no ADML" % folder, file=sys.stderr)
        sys.exit(1)
    failed = False
    for path in sorted(files):
        for fault in faults_of(path):
            print("FAIL: %s: %s" % (os.path.relpath(path, folder), fault), file=sys.stderr)
            failed = True
    if failed:
        sys.exit(1)
    print("%d templates, each well-formed" % len(files))


if __name__ == "__main__":
    main()
