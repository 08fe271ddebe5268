"""The comparisons the measurements are made for, shared by the instruction counts
(bench/instructions.py), the tables (table.py) and the charts (charts.py): each lesson's pair,
each technique's lead under another allocator, and the allocators in order."""

# (what is compared, the technique, its counterpart)
PAIRS = [
    ('by value, not const&: "Alice"', "BM_processPersonNew/Alice", "BM_processPersonRef/Alice"),
    (
        "by value, not const&: 40-byte name",
        "BM_processPersonNew/name40",
        "BM_processPersonRef/name40",
    ),
    (
        "sink by value, not const&: 40 bytes",
        "BM_makePerson/name40",
        "BM_makePersonFromReference/name40",
    ),
    ("reserve, not growth: 100 elements", "BM_sliceNoEscape", "BM_sliceEscape"),
    ("a stack buffer, not reserve: 100 elements", "BM_sliceInBuffer", "BM_sliceNoEscape"),
    ("reserve, not growth: 2^20 elements", "BM_reserveSequence/1048576", "BM_growSequence/1048576"),
    ("reuse, not reserve: 100 elements", "BM_reuseSequence/100", "BM_reserveSequence/100"),
    ("pool, not new/delete", "BM_createPersonNew_releasePerson", "BM_NewDeletePerson"),
    ("pool, not pmr pool", "BM_createPersonNew_releasePerson", "BM_PmrPoolPerson"),
    ("no pool at all, not the pool", "BM_setAndClearPerson", "BM_createPersonNew_releasePerson"),
    ("pool of 256, not new/delete: 64 at once", "BM_poolSizedBurst/64", "BM_newDeleteBurst/64"),
    ("localBox, not escapingBox", "BM_localBox", "BM_escapingBox"),
    ("localText, not escapingText", "BM_localText", "BM_escapingText"),
    ("localSequence, not escapingSequence", "BM_localSequence", "BM_escapingSequence"),
    ("describePerson, not +: 40-byte name", "BM_describePerson/40", "BM_joinWithPlus/40"),
    ("template, not std::function", "BM_callbackAsTemplate", "BM_callbackInFunction"),
    ("make_shared, not from unique_ptr", "BM_shareWithMakeShared", "BM_shareFromUnique"),
    ("reserved map, not from empty: 100 keys", "BM_fillMapReserved/100", "BM_fillMapFromEmpty/100"),
    (
        "string_view, not const std::string&: 40 bytes",
        "BM_countSpacesInView/40",
        "BM_countSpacesInString/40",
    ),
]

# Each technique's lead under each allocator (charts.py, table.py): its counterpart's time divided
# by its own, so above 1 is a saving.
LEADS = [
    ("pool, not new/delete", "BM_createPersonNew_releasePerson", "BM_NewDeletePerson"),
    ("pool of 256, not new/delete: 256 at once", "BM_poolSizedBurst/256", "BM_newDeleteBurst/256"),
    ("reserve, not growth: 100 elements", "BM_sliceNoEscape", "BM_sliceEscape"),
    ("reserve, not growth: 2^20 elements", "BM_reserveSequence/1048576", "BM_growSequence/1048576"),
    ("reuse, not reserve: 100 elements", "BM_reuseSequence/100", "BM_reserveSequence/100"),
    ("reuse, not reserve: 2^20 elements", "BM_reuseSequence/1048576", "BM_reserveSequence/1048576"),
    (
        "const&, not by value: 40-byte name",
        "BM_processPersonRef/name40",
        "BM_processPersonNew/name40",
    ),
    (
        "sink by value, not const&: 40 bytes",
        "BM_makePerson/name40",
        "BM_makePersonFromReference/name40",
    ),
]

# The allocators of the allocators workflow, the system's malloc first.
ALLOCATOR_ORDER = ["glibc", "jemalloc", "mimalloc", "tcmalloc"]
