#!/usr/bin/python3
"""Reads an .xls workbook back with xlrd, formatting on, and prints what a
reader finds in it as one JSON object on standard output:

  log       what xlrd reported while reading (warnings, notes); empty for a
            sound file
  records   how many records of each type the workbook stream holds, keyed
            by the type in hex ("0x00fc")
  sstRecordSizes  the data lengths of the SST record and its CONTINUE records
  extsstErrors    entries of EXTSST that do not point at the start of the
            text they index
  sheets    per sheet: name; cells (row, column, type, value, font name,
            height in twips and bold, and the line style of each border);
            merges as [first row, first column, last row, last column];
            columnWidths {column: width in 1/256 characters}; rowHeights
            {row: {"height": twips, "custom": whether set by hand}}

Usage: xlsdump.py WORKBOOK
"""

import io
import json
import struct
import sys

import xlrd
from xlrd import compdoc

CELL_TYPES = {
    xlrd.XL_CELL_TEXT: "text",
    xlrd.XL_CELL_NUMBER: "number",
    xlrd.XL_CELL_DATE: "date",
    xlrd.XL_CELL_BOOLEAN: "boolean",
    xlrd.XL_CELL_ERROR: "error",
    xlrd.XL_CELL_BLANK: "blank",
}


def records(stream):
    """(position, type, data length) of every record; zeros that pad the
    stream after the last record are none."""
    end = len(stream.rstrip(b"\0"))
    pos = 0
    while pos + 4 <= len(stream) and pos < end:
        rtype, length = struct.unpack_from("<HH", stream, pos)
        yield pos, rtype, length
        pos += 4 + length


def shared_strings(stream, all_records):
    """The SST record and its CONTINUE records as (position, length) and the
    texts that xlrd reads from them."""
    table = []
    for pos, rtype, length in all_records:
        if rtype == 0x00FC or (table and rtype == 0x003C):
            table.append((pos, length))
        elif table:
            break
    if not table:
        return table, []
    datas = [stream[pos + 4:pos + 4 + length] for pos, length in table]
    unique = struct.unpack_from("<I", datas[0], 4)[0]
    return table, xlrd.book.unpack_SST_table(datas, unique)[0]


def check_extsst(stream, all_records, table, strings):
    """Every EXTSST entry must give the stream position of a text's header
    and its offset within the SST or CONTINUE record that holds it."""
    ext = [r for r in all_records if r[1] == 0x00FF]
    if not table or not ext:
        return ["no SST or EXTSST record"]
    errors = []
    pos, _, length = ext[0]
    data = stream[pos + 4:pos + 4 + length]
    per_bucket = struct.unpack_from("<H", data, 0)[0]
    buckets = (len(data) - 2) // 8
    expected = (len(strings) + per_bucket - 1) // per_bucket
    if buckets != expected:
        errors.append("%d buckets for %d texts of %d each" % (buckets, len(strings), per_bucket))
    for k in range(min(buckets, expected)):
        ib, cb_offset, _ = struct.unpack_from("<IHH", data, 2 + 8 * k)
        holder = [start for start, size in table if start <= ib < start + 4 + size]
        if not holder or holder[0] + cb_offset != ib:
            errors.append("bucket %d: position %d, offset %d" % (k, ib, cb_offset))
            continue
        text = strings[k * per_bucket]
        units = text.encode("utf_16_le")
        cch, flags = struct.unpack_from("<HB", stream, ib)
        first = stream[ib + 3:ib + 5] if flags & 1 else stream[ib + 3:ib + 4] + b"\0"
        if cch != len(units) // 2 or (text and first != units[:2]):
            errors.append("bucket %d does not start at text %d" % (k, k * per_bucket))
    return errors


def dump_sheet(book, sheet):
    cells = []
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            b = xf.border
            cells.append({
                "row": r, "column": c,
                "type": CELL_TYPES.get(cell.ctype, str(cell.ctype)),
                "value": cell.value,
                "font": {"name": font.name, "height": font.height, "bold": bool(font.bold)},
                "borders": {"top": b.top_line_style, "bottom": b.bottom_line_style,
                            "left": b.left_line_style, "right": b.right_line_style},
            })
    return {
        "name": sheet.name,
        "cells": cells,
        "merges": [[rlo, clo, rhi - 1, chi - 1] for rlo, rhi, clo, chi in sheet.merged_cells],
        "columnWidths": {str(c): info.width for c, info in sheet.colinfo_map.items()},
        "rowHeights": {str(r): {"height": info.height, "custom": bool(info.height_mismatch)}
                       for r, info in sheet.rowinfo_map.items()},
    }


def main():
    path = sys.argv[1]
    log = io.StringIO()
    book = xlrd.open_workbook(path, formatting_info=True, ragged_rows=True, logfile=log)
    with open(path, "rb") as f:
        stream = compdoc.CompDoc(f.read(), logfile=log).get_named_stream("Workbook")
    all_records = list(records(stream))
    counts = {}
    for _, rtype, _ in all_records:
        key = "0x%04x" % rtype
        counts[key] = counts.get(key, 0) + 1
    table, strings = shared_strings(stream, all_records)
    result = {
        "log": log.getvalue(),
        "records": counts,
        "sstRecordSizes": [length for _, length in table],
        "extsstErrors": check_extsst(stream, all_records, table, strings),
        "sheets": [dump_sheet(book, book.sheet_by_index(i)) for i in range(book.nsheets)],
    }
    sys.stdout.write(json.dumps(result, ensure_ascii=True))


if __name__ == "__main__":
    main()
