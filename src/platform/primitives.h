// How the tables of host primitives are made from their one list
// (platform/primitives.def). Each primitive there names the rule it goes by,
// and the rule says in which tables it stands and how the DOS namespace
// carries it out:
//
//   Own                the host table only: the namespace has a procedure
//                      of its own for it, Namespace<Name> (dos/namespace.h),
//                      made of the volume's primitives.
//   OwnOver            as Own, and the volume has a primitive of the same
//                      name and form, on host names, that the procedure
//                      comes down to (Rename, Replace, CloseAll).
//   Straight           both tables, the same: the namespace passes the call
//                      to the volume unchanged (no path in it).
//   OnHandle           as Straight, on an open handle; on the real volume
//                      the handle table (os/open_files.h) answers it.
//   OnEntry            both tables; the first parameter is a path: a DOS
//   OnPlainFile        path in the host table, which the namespace finds by
//   OnDirectory        the rule named (dos/namespace.h: an existing entry,
//   OnParent           an existing plain file, a directory, the directory
//   OnLockedDirectory  that holds the last component, a directory to lock),
//                      and in the volume the host path it found.
//   Below              the volume only: what the namespace is made of.
//   Opens              the volume only, and on the real volume the handle
//                      table's: it makes a handle.
//
// The operating system's own calls (NativeVolumeTable, os/volume.h) are the
// volume's primitives but those the handle table answers.
//
// So a new primitive is one line of the list, a rule, and the volumes and
// doubles that carry it out; the tables, the forwarding of what a double
// leaves out and the namespace's pass-through follow, and HasEveryEntry
// below lets no table of the program leave an entry empty.
#pragma once

// Every table of the list is checked at compile time to have every entry.
// Under the address sanitizer GCC cannot read a function's address as a
// constant, so there the check is left out (every other build makes it).
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUM_EVERY_ENTRY(table) static_assert(true)
#else
#define KESTRUM_EVERY_ENTRY(table) static_assert(HasEveryEntry(table))
#endif

// Where each rule puts a primitive: host table, volume, native calls,
// handle table.
#define KESTRUM_RULE_Own                (1, 0, 0, 0)
#define KESTRUM_RULE_OwnOver            (1, 1, 1, 0)
#define KESTRUM_RULE_Straight           (1, 1, 1, 0)
#define KESTRUM_RULE_OnHandle           (1, 1, 0, 1)
#define KESTRUM_RULE_OnEntry            (1, 1, 1, 0)
#define KESTRUM_RULE_OnPlainFile        (1, 1, 1, 0)
#define KESTRUM_RULE_OnDirectory        (1, 1, 1, 0)
#define KESTRUM_RULE_OnParent           (1, 1, 1, 0)
#define KESTRUM_RULE_OnLockedDirectory  (1, 1, 1, 0)
#define KESTRUM_RULE_Below              (0, 1, 1, 0)
#define KESTRUM_RULE_Opens              (0, 1, 0, 1)

#define KESTRUM_HOST_FLAG(host, volume, native, handles) host
#define KESTRUM_VOLUME_FLAG(host, volume, native, handles) volume
#define KESTRUM_NATIVE_FLAG(host, volume, native, handles) native
#define KESTRUM_HANDLES_FLAG(host, volume, native, handles) handles
#define KESTRUM_EXPAND(...) __VA_ARGS__
#define KESTRUM_JOIN(a, b) KESTRUM_JOIN_(a, b)
#define KESTRUM_JOIN_(a, b) a##b
#define KESTRUM_KEEP_1(...) __VA_ARGS__
#define KESTRUM_KEEP_0(...)
#define KESTRUM_KEEP_IF(Flag, Rule) KESTRUM_JOIN(KESTRUM_KEEP_, KESTRUM_EXPAND(Flag KESTRUM_RULE_##Rule))

// What follows the rule stays where the primitive stands in that table:
// KESTRUM_IN_HOST(Rule, text) is text for a primitive of the host table and
// nothing for one of the volume alone; and so on.
#define KESTRUM_IN_HOST(Rule, ...) KESTRUM_KEEP_IF(KESTRUM_HOST_FLAG, Rule)(__VA_ARGS__)
#define KESTRUM_IN_VOLUME(Rule, ...) KESTRUM_KEEP_IF(KESTRUM_VOLUME_FLAG, Rule)(__VA_ARGS__)
#define KESTRUM_IN_NATIVE(Rule, ...) KESTRUM_KEEP_IF(KESTRUM_NATIVE_FLAG, Rule)(__VA_ARGS__)
#define KESTRUM_IN_HANDLE_TABLE(Rule, ...) KESTRUM_KEEP_IF(KESTRUM_HANDLES_FLAG, Rule)(__VA_ARGS__)
