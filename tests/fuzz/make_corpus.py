#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>/.

Run it again after changing a seed; the files it writes are kept in the
repository, so a build never needs this script. Input layouts are described
at the top of each target's source.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

# --- Record layouts (columns are 1-based). ---

USER_FIELDS = [(1, 20), (21, 10), (31, 1), (32, 1), (33, 1), (34, 18), (52, 30), (82, 20), (102, 10),
               (112, 10), (122, 1), (123, 8), (131, 1), (132, 1), (133, 3), (136, 3), (139, 5), (144, 2),
               (146, 2), (148, 2), (150, 2), (152, 2), (154, 2), (156, 6), (162, 30)]
HEADER_FIELDS = {"status": (1, 1), "flag": (2, 1), "a": (3, 20), "b": (23, 20), "c": (43, 40),
                 "start": (83, 15), "end": (98, 15), "date": (113, 10), "d": (123, 10)}
FILE_FIELDS = {"status": (1, 1), "path": (2, 80), "a": (82, 40), "date": (123, 10), "b": (134, 20),
               "c": (155, 10)}
LIST_FIELDS = [(1, 1), (2, 64), (66, 45), (111, 64), (175, 8)]


def put(record, column, width, text):
    data = text.encode("latin-1")[:width]
    record[column - 1:column - 1 + len(data)] = data


def count_record(count, size, columns=6):
    record = bytearray(size)
    put(record, 1, columns, str(count))
    return bytes(record)


def user(name, status, date, last_read):
    record = bytearray(255)
    put(record, *USER_FIELDS[0], name)
    put(record, *USER_FIELDS[1], "555-0100")
    put(record, *USER_FIELDS[5], "SOMEWHERE, XX")
    put(record, *USER_FIELDS[10], status)
    put(record, *USER_FIELDS[11], date)
    put(record, *USER_FIELDS[16], last_read)
    put(record, *USER_FIELDS[23], "123")
    return bytes(record)


def user_file(users, count=None):
    return count_record(len(users) if count is None else count, 255) + b"".join(users)


def header(status, flag, start, end, date, subject="HELLO"):
    record = bytearray(140)
    for key, text in (("status", status), ("flag", flag), ("a", "SYSOP"), ("b", "ALL"), ("c", subject),
                      ("start", str(start)), ("end", str(end)), ("date", date), ("d", "1")):
        put(record, *HEADER_FIELDS[key], text)
    return bytes(record)


def header_file(headers, count=None):
    return count_record(len(headers) if count is None else count, 140) + b"".join(headers)


def entry(status, path, date, info="A FILE"):
    record = bytearray(170)
    for key, text in (("status", status), ("path", path), ("a", info), ("date", date), ("b", "1024"),
                      ("c", "0")):
        put(record, *FILE_FIELDS[key], text)
    return bytes(record)


def database(entries, count=None):
    return count_record(len(entries) if count is None else count, 170) + b"".join(entries)


def list_entry(size, status, *texts):
    record = bytearray(size)
    put(record, 1, 1, status)
    for (column, width), text in zip(LIST_FIELDS[1:], texts):
        put(record, column, width, text)
    return bytes(record)


def list_file(size, entries, count_text=None):
    zero = bytearray(size)
    put(zero, 1, 3, str(len(entries)) if count_text is None else count_text)
    return bytes(zero) + b"".join(entries)


# --- Job inputs. ---

FAULT_CODES = [2, 3, 5, 6, 100, 101, 103, 160, 161, 162, 4, 18]


def controls(limit=0, fail_call=0, fail_code=2, year=0, year_end=False, persist=False):
    code = FAULT_CODES.index(fail_code)
    date = (year - 1979 if year else 0) | (0x40 if year_end else 0) | (0x80 if persist else 0)
    return bytes([limit, fail_call & 0xFF, (fail_call >> 8) | (code << 3), date])


def job_input(parameters, sections, **control):
    data = parameters.encode("latin-1") + b"\n" + controls(**control)
    for letter, content in sections:
        data += b"\n#" + letter.encode() + content
    return data


USERS = user_file([
    user("ANNA LIVE", "", "12-20-25", "2"),
    user("BERT DELETED", "D", "12-20-25", "5"),
    user("CARL OLD", "", "06-01-20", "0"),
    user("DORA NEVER", "", "00-00-00", "9"),
    user("EMIL NINETIES", "d", "03-15-95", "4"),
])

# The worked example: six messages, 1, 4 and 6 dropped.
MESSAGE_TEXTS = bytes(range(32, 127)) * 7
HEADERS = header_file([
    header("D", "", 0, 100, "12-01-25"),
    header("", "", 100, 150, "12-01-25", "FIRST KEPT"),
    header("P", "N", 150, 400, "12-10-25"),
    header("P", "Y", 400, 600, "12-10-25"),
    header("", "", 600, 610, "12-31-25"),
    header("", "", 610, 620, "01-01-20"),
])

FILES = database([
    entry("", "C:\\A\\ZETA.ZIP", "01-05-94"),
    entry("D", "C:\\A\\GONE.ZIP", "01-01-94"),
    entry("", "D:\\Z\\ALPHA.ZIP", "12-30-93"),
    entry("", "\\FILES\\GAMES.ZIP", "06-15-95"),
    entry("", "\\FILES\\*.ARC", "06-15-95"),
    entry("", "\\FILES\\UPLOADS", "02-02-96"),
    entry("d", "C:\\DIR\\", "07-07-97"),
    entry("", "\\FILES\\MISSING.TXT", "01-05-94"),
])

BULLETINS = list_file(115, [
    list_entry(115, "D", "OLD NEWS", "BLT1.TXT"),
    list_entry(115, "", "RULES", "BLT2.TXT"),
    list_entry(115, "D", "GONE", "BLT3.TXT"),
    list_entry(115, "", "FILES", "BLT4\0.TXT"),
])

DOORS = list_file(185, [
    list_entry(185, "", "TRADE WARS", "TW.BAT", "C:\\DOORS\\TW", "DORINFO"),
    list_entry(185, "D", "GONE DOOR", "GD.BAT", "C:\\DOORS\\GD", "DOOR.SYS"),
], count_text="3")

SMALL_USERS = user_file([user("ANNA LIVE", "", "12-20-25", "2"), user("DORA NEVER", "", "00-00-00", "9")])

def room(available, block=4096):
    """The room on the volume: the block as 512 << n, then the bytes available."""
    return ("S", bytes([[512 << n for n in range(8)].index(block)]) + available.to_bytes(4, "little"))


RECORD_JOBS = "UMFBD"


def member(old="live", new="work", work="kept", live="kept"):
    """One member's byte of a built record: the contents it names and what became of its files."""
    return (["live", "work", "other"].index(old) | ["work", "live", "other"].index(new) << 2
            | ["kept", "old", "gone"].index(work) << 4 | ["kept", "gone", "swapped"].index(live) << 6)


def record_slot(job, members, cut=0, flip=None, foreign=0, version=0):
    tear = cut if flip is None else 128 + flip
    return bytes([RECORD_JOBS.index(job), tear, foreign, version] + members)


JOB_SEEDS = {
    "users": job_input("U", [("U", USERS)]),
    "users_clock_2079": job_input("U D:30", [("U", USERS)], year=2079),
    "users_clock_2079_expire_all": job_input("U D:30 --expire-all", [("U", USERS)], year=2079),
    "users_max_messages": job_input("U --max-messages=3", [("U", USERS)]),
    "messages_clock_2079": job_input("M K D:30", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)], year=2079),
    "messages_max_messages": job_input("M K D:9999 --max-messages=1",
                                       [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)]),
    "users_days_1995": job_input("U D:400", [("U", USERS)], year=1995),
    "users_days_negative": job_input("U D:-5", [("U", USERS)]),
    "messages_days_negative": job_input("M K D:-30", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)]),
    "users_stray_work_file": job_input("U", [("U", USERS), ("O", user_file([user("KEEP ME", "", "00-00-00", "1")]))]),
    "users_no_count": job_input("U", [("U", user_file([user("A", "", "00-00-00", "1")] * 2, count="AB"))]),
    "users_month_14": job_input("U", [("U", user_file([user("A", "", "00-00-00", "1"),
                                                       user("B", "D", "14-01-95", "1")]))]),
    "users_disk_full": job_input("U", [("U", USERS)], limit=30),
    "users_fault": job_input("U", [("U", USERS)], fail_call=9, fail_code=101),
    "users_json": job_input("U --json", [("U", USERS)]),
    "users_path_where_none_is_read": job_input("U /srv/bbs/data", [("U", USERS)]),
    "users_help_negative_days": job_input("U\tD:-5 --help", [("U", USERS)]),
    "bulletins_unknown_word": job_input("B --dry-run", [("B", BULLETINS)]),
    "doors_version": job_input("D --version", [("D", DOORS)]),
    "users_lower_case": job_input("u", [("u", USERS)]),
    "users_two_spellings": job_input("U", [("U", USERS), ("u", USERS)]),
    "users_work_directory": job_input("U", [("U", USERS), ("1", b"")]),
    "messages": job_input("M K D:30", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)]),
    "messages_keep_private": job_input("M D:3000", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)],
                                       year=1996),
    "messages_stale_work_files": job_input("M", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS),
                                                 ("h", b"stale"), ("m", b"stale")]),
    "messages_disk_full": job_input("M D:9999", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)], limit=12),
    "messages_fault_in_swap": job_input("M D:9999", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS)],
                                        fail_call=50, fail_code=5),
    "messages_block_past_end": job_input("M D:9999", [("H", header_file([header("", "", 0, 5000, "01-01-95")])),
                                                      ("M", MESSAGE_TEXTS), ("U", user_file([]))]),
    "messages_empty_block_past_end": job_input("M D:9999", [("H", header_file([header("", "", 5000, 5000, "01-01-95"),
                                                                               header("", "", 0, 10, "01-01-95")])),
                                                            ("M", MESSAGE_TEXTS), ("U", USERS)]),
    "files_by_name": job_input("F", [("F", FILES)]),
    "files_by_date_reversed": job_input("F D R", [("F", FILES)]),
    "files_kill_missing": job_input("F K", [("F", FILES)]),
    "files_kill_missing_fault": job_input("F K", [("F", FILES)], fail_call=6, fail_code=18),
    "files_new_name_taken": job_input("F", [("F", FILES), ("2", b"")]),
    "bulletins": job_input("B", [("B", BULLETINS)]),
    "bulletins_stray_work_file": job_input("B", [("B", BULLETINS), ("O", b"only copy")]),
    "bulletins_lower_case_fault": job_input("B", [("b", BULLETINS)], fail_call=7, fail_code=101, persist=True),
    "doors_short": job_input("D", [("D", DOORS)]),
    "doors_no_count": job_input("D", [("D", list_file(185, [list_entry(185, "", "X")] * 2, count_text="\0\0\0"))]),
    "usage": job_input("X", [("U", USERS), ("B", BULLETINS)]),
    # A stopped run: its work files and its record (see RunSlots in jobs_target.cpp).
    "users_record_forward": job_input("U", [("U", USERS), ("v", SMALL_USERS),
                                            ("W", record_slot("U", [member(live="gone")]))]),
    "users_record_swapped": job_input("U D:9999", [("U", USERS), ("v", SMALL_USERS),
                                                   ("W", record_slot("U", [member(live="swapped")]))]),
    "users_record_back": job_input("U", [("U", USERS), ("v", SMALL_USERS),
                                         ("W", record_slot("U", [member(new="other")]))]),
    "users_record_torn": job_input("U", [("U", USERS), ("v", SMALL_USERS),
                                         ("W", record_slot("U", [member(live="gone")], cut=20))]),
    "users_record_flipped": job_input("U", [("U", USERS), ("v", SMALL_USERS),
                                            ("W", record_slot("U", [member()], flip=7))]),
    "users_record_other_version": job_input("U", [("U", USERS), ("v", SMALL_USERS),
                                                  ("W", record_slot("U", [member()], version=9))]),
    "users_record_raw": job_input("U", [("U", USERS), ("R", b"\x01\0\0\0U\x01USER44.DAT")]),
    "bulletins_record_of_messages": job_input("B", [("B", BULLETINS), ("H", HEADERS), ("M", MESSAGE_TEXTS),
                                                    ("U", USERS), ("h", HEADERS), ("m", MESSAGE_TEXTS),
                                                    ("v", SMALL_USERS),
                                                    ("W", record_slot("M", [member(live="gone")] * 3))]),
    "messages_record_stuck": job_input("M", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS),
                                             ("W", record_slot("M", [member(old="other", new="other")] * 3))]),
    "messages_record_half_swapped": job_input("M K D:30", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS),
                                                            ("h", HEADERS), ("m", MESSAGE_TEXTS), ("v", SMALL_USERS),
                                                            ("W", record_slot("M", [member(live="swapped"),
                                                                                    member(live="gone"),
                                                                                    member()]))]),
    "doors_record_foreign_name": job_input("D", [("D", DOORS), ("x", DOORS),
                                                 ("W", record_slot("D", [member(live="gone")], foreign=2))]),
    "files_record_work_is_live": job_input("F", [("F", FILES), ("B", BULLETINS),
                                                 ("W", record_slot("F", [member(work="old")], foreign=4))]),
    "files_record_names_another_set": job_input("F D", [("F", FILES), ("N", FILES), ("B", BULLETINS),
                                                        ("W", record_slot("F", [member(live="gone")], foreign=1))]),
    "files_record_torn_live_missing": job_input("F", [("N", FILES),
                                                      ("W", record_slot("F", [member(live="gone")], cut=30))]),
    # A work file whose live file is missing: every job stops (5) before it makes anything.
    "users_work_file_without_live": job_input("U", [("v", SMALL_USERS)]),
    "bulletins_work_file_without_live": job_input("B", [("w", BULLETINS), ("D", DOORS)]),
    "doors_work_file_without_live": job_input("D", [("x", DOORS)]),
    "files_work_file_without_live": job_input("F", [("N", FILES)]),
    "messages_text_without_live": job_input("M", [("H", HEADERS), ("U", USERS), ("h", HEADERS),
                                                  ("m", MESSAGE_TEXTS)]),
    "messages_work_folder": job_input("M", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS), ("3", b"")]),
    "files_live_look_fails": job_input("F", [("F", FILES), ("N", FILES)], fail_call=1, fail_code=2),
    # The room on the volume: the new files at the old files' sizes, the record for M, and 64 KiB.
    "users_one_byte_short": job_input("U", [("U", USERS), room(65536 + 4096 - 1)]),
    "users_room_enough": job_input("U", [("U", USERS), room(65536 + 4096)]),
    "messages_short_room": job_input("M", [("H", HEADERS), ("M", MESSAGE_TEXTS), ("U", USERS),
                                           room(65536 + 2048, block=512)]),
    "files_no_room": job_input("F", [("F", FILES), room(1000)]),
    "doors_no_room_bad_count": job_input("D", [("D", list_file(185, [], count_text="9")), room(0)]),
    "bulletins_record_fault": job_input("B", [("B", BULLETINS), ("w", BULLETINS),
                                              ("W", record_slot("B", [member(live="gone")]))],
                                        fail_call=4, fail_code=5),
}

# --- Command lines: arguments separated by NUL bytes. ---

COMMAND_LINES = {
    "none": [],
    "path_only": ["PC:\\BBS"],
    "lower_case": ["pc:\\bbs\\", "m"],
    "root_path": ["P", "U"],
    "slash_path": ["/PC:\\BBS\\", "U"],
    "update": ["UPDATE"],
    "no_job": ["X"],
    "letter_order": ["FM"],
    "bulletins_word": ["BULLETINS"],
    "files_options": ["F", "DR", "K"],
    "user_one_option": ["U", "K", "D:60"],
    "messages_options": ["M", "D:60", "K"],
    "messages_two_days": ["M D:10 D:20"],
    "days_commas": ["U", "D:1,2,3,4"],
    "days_negative": ["U", "D:-5"],
    "days_none": ["M", "D:", "D:$FF"],
    "long_parameter": ["P" + "X" * 120, "B"],
    "tab_inside": ["U\tD:99999"],
    "help_word": ["U", "--help"],
    "expire_all_word": ["U", "D:30", "--expire-all"],
    "expire_all_other_job": ["F", "--expire-all"],
    "max_messages_word": ["M", "K", "--max-messages=2"],
    "max_messages_zero": ["M", "--max-messages=0"],
    "max_messages_heal": ["--heal", "--max-messages=5"],
    "help_beside_pack_words": ["--help", "B", "--expire-all"],
    "version_word": ["--version", "F"],
    "json_word": ["--json", "M", "D:-1"],
    "unknown_word": ["--dry-run", "--help"],
    "negative_days_help": ["U", "D:-5", "--help"],
    "quoted_path_no_job": ["P/srv/bbs data/ U"],
    "quoted_path_job": ["P/srv/bbs data/", "B"],
    "blanks_only": [" \t ", "U"],
    "quoted_user_options": ["P/srv/bbs/", "U D:90"],
    "quoted_message_options": ["M K D:30"],
    "quoted_file_options": ["F\tD R "],
    "quoted_path_blanks_at_ends": [" P/srv/bbs data/ ", "\tM K\t", "D:7"],
    "quoted_job_then_path": ["U P/srv/bbs/"],
    "quoted_path_letter_past_100": ["X" * 100 + "P U"],
}

# --- Conversion texts. ---

CONVERSIONS = {
    "blanks_then_number": b"  12",
    "trailing_blank": b"12 ",
    "signed": b"-7",
    "hexadecimal": b"$1F",
    "hex_negative_smallest": b"-$80000000",
    "hex_too_long": b"$123456789",
    "decimal_too_large": b"2147483648",
    "eleven_digits": b"12345678901",
    "commas": b"1,2,3",
    "words": b"3 DAYS",
    "sign_alone": b"-",
    "nul_bytes": b"12\0\0",
    "strip_both": b"B0001200",
    "strip_all_nul": b"a\0\0x\0y",
    "int_largest": b"\xff\xff\xff\x7f",
    "int_smallest": b"\x00\x00\x00\x80",
    "date": b"02-01-95",
    "date_month_13": b"13-01-95",
    "date_month_14": b"14-01-95",
    "date_by_columns": b"1/12/95",
    "date_negative_year": b"01-01--9",
}


def write_corpus(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(data)


def main():
    write_corpus("jobs", JOB_SEEDS)
    write_corpus("command_line", {name: b"\0".join(a.encode("latin-1") for a in args)
                                  for name, args in COMMAND_LINES.items()})
    write_corpus("conversions", CONVERSIONS)


if __name__ == "__main__":
    main()
