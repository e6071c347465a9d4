#!/usr/bin/env python3
"""Writes the crafted program images of the installer-version corpus
(fuzz/corpus/installer_version_fuzz/version_*): each a small PE image whose version
resource is laid out as a real one may be, in a way a reader can get wrong. The host
fuzz target replays them; the Windows test tests/win/installer_version_windows_test.cpp
reads each with its own reader and with GetFileVersionInfoW under Wine and requires the
same answer.

  make_installer_version_corpus.py [FOLDER]   (default: the corpus folder beside this file)
"""

import os
import struct
import sys

RT_VERSION = 16
SUBDIRECTORY = 0x80000000
NAMED = 0x80000000


def version_info(a, b, c, d, length=None, value_length=None):
    """VS_VERSIONINFO with its fixed part saying a.b.c.d (product and file version);
    length and value_length replace wLength and wValueLength."""
    key = "VS_VERSION_INFO".encode("utf-16le") + b"\0\0"
    head = 6 + len(key)
    ms, ls = (a << 16) | b, (c << 16) | d
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, ms, ls, ms, ls, 0x3F, 0, 4, 1, 0, 0, 0)
    body = key + b"\0" * ((-head) % 4) + fixed
    return struct.pack("<HHH", 6 + len(body) if length is None else length,
                       len(fixed) if value_length is None else value_length, 0) + body


def resource_section(tree, directory_rva, data_rva_of=None):
    """The bytes of a resource directory at directory_rva: tree maps type -> name ->
    language -> data bytes (or an RVA and size tuple for data placed elsewhere); types and
    names are ids (int) or names (str). Entries are sorted as a linker sorts them: names
    first, then ids in ascending order. Offsets are from the directory's own start."""

    def ordered(level):
        return sorted(k for k in level if isinstance(k, str)) + sorted(k for k in level if isinstance(k, int))

    def directory_size(level):
        return 16 + 8 * len(level)

    position = directory_size(tree)
    type_at, name_at, entry_at, text_at, data_at = {}, {}, {}, {}, {}
    for t in ordered(tree):
        type_at[t] = position
        position += directory_size(tree[t])
    for t in ordered(tree):
        for n in ordered(tree[t]):
            name_at[t, n] = position
            position += directory_size(tree[t][n])
    for t in ordered(tree):
        for n in ordered(tree[t]):
            for language in sorted(tree[t][n]):
                entry_at[t, n, language] = position
                position += 16
    for t in ordered(tree):
        for key in [t] + ordered(tree[t]):
            if isinstance(key, str) and key not in text_at:
                text_at[key] = position
                position += 2 + 2 * len(key)
    position = (position + 3) & ~3
    for key in entry_at:
        data = tree[key[0]][key[1]][key[2]]
        if isinstance(data, bytes):
            data_at[key] = position
            position = (position + len(data) + 3) & ~3

    out = bytearray(position)

    def put_directory(offset, level, target_of):
        keys = ordered(level)
        named = sum(1 for k in keys if isinstance(k, str))
        struct.pack_into("<IIHHHH", out, offset, 0, 0, 0, 0, named, len(keys) - named)
        for i, key in enumerate(keys):
            name = NAMED | text_at[key] if isinstance(key, str) else key
            struct.pack_into("<II", out, offset + 16 + 8 * i, name, target_of(key))

    put_directory(0, tree, lambda t: SUBDIRECTORY | type_at[t])
    for t in ordered(tree):
        put_directory(type_at[t], tree[t], lambda n, t=t: SUBDIRECTORY | name_at[t, n])
        for n in ordered(tree[t]):
            put_directory(name_at[t, n], tree[t][n], lambda language, t=t, n=n: entry_at[t, n, language])
    for text, offset in text_at.items():
        struct.pack_into("<H", out, offset, len(text))
        out[offset + 2:offset + 2 + 2 * len(text)] = text.encode("utf-16le")
    for key, offset in entry_at.items():
        data = tree[key[0]][key[1]][key[2]]
        if isinstance(data, bytes):
            struct.pack_into("<II", out, offset, directory_rva + data_at[key], len(data))
            out[data_at[key]:data_at[key] + len(data)] = data
        else:
            struct.pack_into("<II", out, offset, data[0], data[1])
    return bytes(out)


def image(sections, resource_rva, resource_size):
    """A PE32 image (i386) of sections, each (name, rva, bytes), with the resource data
    directory pointing at resource_rva."""
    file_align, section_align = 0x200, 0x1000
    optional_size = 224
    headers = 0x40 + 4 + 20 + optional_size + 40 * len(sections)
    raw = (headers + file_align - 1) // file_align * file_align
    placed = []
    for name, rva, data in sections:
        size = (len(data) + file_align - 1) // file_align * file_align
        placed.append((raw, size))
        raw += size
    image_size = max(rva + (len(data) + section_align - 1) // section_align * section_align
                     for _, rva, data in sections)
    out = bytearray(raw)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, 0x40)
    out[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, 0x44, 0x14C, len(sections), 0, 0, 0, optional_size, 0x0102)
    optional = 0x44 + 20
    struct.pack_into("<HBB", out, optional, 0x10B, 1, 0)
    struct.pack_into("<III", out, optional + 28, 0x400000, section_align, file_align)
    struct.pack_into("<HHHHHH", out, optional + 40, 4, 0, 0, 0, 4, 0)
    struct.pack_into("<II", out, optional + 56, image_size, placed[0][0])
    struct.pack_into("<HH", out, optional + 68, 2, 0x8140)
    struct.pack_into("<IIII", out, optional + 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", out, optional + 92, 16)
    struct.pack_into("<II", out, optional + 96 + 16, resource_rva, resource_size)
    for i, (name, rva, data) in enumerate(sections):
        offset, size = placed[i]
        struct.pack_into("<8sIIIIIIHHI", out, optional + optional_size + 40 * i, name.encode(), len(data), rva, size,
                         offset, 0, 0, 0, 0, 0x40000040)
        out[offset:offset + len(data)] = data
    return bytes(out)


def with_resources(tree, directory_offset=0):
    """An image whose .rsrc section (at 0x1000) holds tree, the directory directory_offset
    bytes into the section."""
    rva = 0x1000 + directory_offset
    directory = resource_section(tree, rva)
    return image([(".rsrc", 0x1000, b"\0" * directory_offset + directory)], rva, len(directory))


def languages(*ids):
    """A version resource in each language: the language is its third number."""
    return {RT_VERSION: {1: {language: version_info(1, 0, language, 0) for language in ids}}}


def corpus():
    data_elsewhere = version_info(5, 6, 7, 8)
    directory = resource_section({RT_VERSION: {1: {0x409: (0x2000, len(data_elsewhere))}}}, 0x1000)
    return {
        # A named version resource (ahead of the ids in the directory) beside the one of id 1.
        "version_named_beside_id1": with_resources(
            {RT_VERSION: {"BETA": {0x409: version_info(99, 0, 0, 0)}, 1: {0x409: version_info(11, 2, 202, 100)}}}),
        "version_only_named": with_resources({RT_VERSION: {"BETA": {0x409: version_info(99, 0, 0, 0)}}}),
        "version_id2_only": with_resources({RT_VERSION: {2: {0x409: version_info(22, 0, 0, 0)}}}),
        "version_id1_after_id0": with_resources(
            {RT_VERSION: {0: {0x409: version_info(7, 0, 0, 0)}, 1: {0x409: version_info(1, 0, 0, 0)}}}),
        # Several languages: neutral first, the locale's, English (United States), the first.
        "version_languages_neutral_and_english": with_resources(languages(0x000, 0x409)),
        "version_languages_german_and_english": with_resources(languages(0x407, 0x409)),
        "version_languages_german_and_french": with_resources(languages(0x407, 0x40C)),
        "version_languages_english_neutral_and_german": with_resources(languages(0x009, 0x407)),
        "version_languages_czech_and_english_neutral": with_resources(languages(0x005, 0x009)),
        "version_languages_british_and_australian": with_resources(languages(0x809, 0xC09)),
        "version_languages_swiss_german_and_english": with_resources(languages(0x807, 0x409)),
        # The resource directory 0x40 bytes into its section.
        "version_directory_inside_section": with_resources({RT_VERSION: {1: {0x409: version_info(9, 9, 9, 9)}}}, 0x40),
        # The version data in a section of its own, after the resource section.
        "version_data_in_other_section": image([(".rsrc", 0x1000, directory), (".data", 0x2000, data_elsewhere)],
                                               0x1000, len(directory)),
        # wLength zero: Windows takes the resource's size, and then ignores wValueLength.
        "version_length_zero": with_resources({RT_VERSION: {1: {0x409: version_info(3, 1, 4, 1, length=0)}}}),
        "version_length_and_value_length_zero": with_resources(
            {RT_VERSION: {1: {0x409: version_info(3, 1, 4, 2, length=0, value_length=0)}}}),
        # A wLength that ends inside the fixed part: Windows reads its own mark there.
        "version_length_inside_fixed_part": with_resources({RT_VERSION: {1: {0x409: version_info(3, 1, 4, 3, length=60)}}}),
        "version_value_length_short": with_resources({RT_VERSION: {1: {0x409: version_info(3, 1, 4, 4, value_length=40)}}}),
    }


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus",
                                                                  "installer_version_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, data in corpus().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
