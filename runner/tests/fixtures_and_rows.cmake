# Fixture cases and rows as cases, run for real: included by tests/CMakeLists.txt after its
# helpers (tally_test_program, tally_golden, tally_program_refusal, tally_junit_check).
#  - the self-registering suite of fixtures and tables of rows: verdict lines, the listing in
#    every form, junit, selection by fixture and by row, in both modes (tally_golden adds the
#    in-process row of each run);
#  - a program with a table of its own that lists a table of rows once;
#  - each way a table of rows is refused before anything runs;
#  - ctest discovery of every fixture case and every row.

tally_registered_program(tally_shapes_suite programs/shapes_suite.cpp)

# The table of its own, and one build per way of getting a table of rows wrong.
set(row_faults none duplicate_label collides empty_label control_label throws)
foreach(fault IN LISTS row_faults)
  tally_test_program(tally_row_${fault} programs/row_faults.cpp)
  target_compile_definitions(tally_row_${fault} PRIVATE ROW_FAULT_${fault}=1)
endforeach()

tally_golden(shapes_list STATUS 0 PROGRAM tally_shapes_suite ARGS --list)
tally_golden(shapes_list_terse STATUS 0 PROGRAM tally_shapes_suite ARGS -q --list)
tally_golden(shapes_list_json STATUS 0 PROGRAM tally_shapes_suite ENV ${unstable}
             ARGS -Z unstable-options --list --format json)
tally_golden(shapes_run STATUS 101 PROGRAM tally_shapes_suite ENV ${fixed_time} ARGS ${serial})
tally_golden(shapes_junit STATUS 101 PROGRAM tally_shapes_suite ENV ${unstable}
             TALLY_FIXED_ELAPSED_MS=1234 ARGS -Z unstable-options --format junit ${serial})
tally_junit_check(shapes tally_shapes_suite)

# A filter of `fixture::` selects the fixture's cases, and only them; --exact one row.
tally_golden(shapes_fixture_filter STATUS 0 PROGRAM tally_shapes_suite ARGS --list greeting::
             STDOUT "greeting::is_fresh: test\n\n1 test, 0 benchmarks\n")
tally_golden(shapes_same_name_in_two_fixtures STATUS 0 PROGRAM tally_shapes_suite ENV ${fixed_time}
             ARGS ${serial} is_fresh
             STDOUT "\nrunning 2 tests\ntest counter::is_fresh ... ok\ntest greeting::is_fresh ... ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 21 filtered out; finished in 0.00s\n\n")
tally_golden(shapes_exact_row STATUS 0 PROGRAM tally_shapes_suite ENV ${fixed_time}
             ARGS ${serial} --exact adds::small
             STDOUT "\nrunning 1 test\ntest adds::small ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 22 filtered out; finished in 0.00s\n\n")
tally_golden(shapes_exact_table_name STATUS 0 PROGRAM tally_shapes_suite ARGS --list --exact adds
             STDOUT "0 tests, 0 benchmarks\n")
tally_golden(shapes_failing_row STATUS 101 PROGRAM tally_shapes_suite ENV ${fixed_time}
             ARGS ${serial} adds::)

# A table of the program's own lists the table of rows once; the rows are made after `main`
# has begun, and join the table in name order.
tally_golden(row_table_list STATUS 0 PROGRAM tally_row_none ARGS --list
             STDOUT "alpha: test\nmiddle::0: test\nmiddle::1: test\nmiddle::10: test\nmiddle::2: test\nmiddle::3: test\nmiddle::4: test\nmiddle::5: test\nmiddle::6: test\nmiddle::7: test\nmiddle::8: test\nmiddle::9: test\nomega: test\nomega::tail: test\n\n14 tests, 0 benchmarks\n")
tally_golden(row_table_run STATUS 0 PROGRAM tally_row_none ENV ${fixed_time} ARGS ${serial} omega
             STDOUT "\nrunning 2 tests\ntest omega ... ok\ntest omega::tail ... ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 12 filtered out; finished in 0.00s\n\n")

tally_program_refusal(row_duplicate_label tally_row_duplicate_label
  "each case needs a name of its own:\n  `middle::same` is declared 2 times: runner/tests/programs/row_faults.cpp:31:13 (row 1), runner/tests/programs/row_faults.cpp:31:13 (row 3)")
tally_program_refusal(row_collides tally_row_collides
  "each case needs a name of its own:\n  `middle::tail` is declared 2 times: runner/tests/programs/row_faults.cpp:34:13 (row 0), runner/tests/programs/row_faults.cpp:55:22")
tally_program_refusal(row_empty_label tally_row_empty_label
  "a table of rows cannot be run:\n  `middle` (runner/tests/programs/row_faults.cpp:36:13): row 1 has an empty label")
tally_program_refusal(row_control_label tally_row_control_label
  "a table of rows cannot be run:\n  `middle` (runner/tests/programs/row_faults.cpp:38:13): row 0 has a label with a control character: \"two\\x0alines\"")
tally_program_refusal(row_throws tally_row_throws
  "a table of rows cannot be run:\n  `middle` (runner/tests/programs/row_faults.cpp:41:13): its rows could not be made: no rows today")

# Discovery registers every fixture case and every row as a test of its own, which runs it.
tally_discover_cases(tally_row_none
  TEST_PREFIX "tally_discovered_rows."
  PROPERTIES LABELS tally_discovered PASS_REGULAR_EXPRESSION "test result: ok\\. 1 passed")

# Under supervision: a crashing row fails alone; a fixture case built without exceptions. And
# the registry's making of a table's cases.
tally_registered_program(tally_fixture_no_unwinding programs/fixture_no_unwinding.cpp)
set_source_files_properties(programs/fixture_no_unwinding.cpp PROPERTIES
  COMPILE_OPTIONS -fno-exceptions)
tally_program_driver(tally_shapes_tests TIMEOUT 60
  SOURCES unit/shapes_test.cpp unit/row_cases_test.cpp
  LIBRARIES tally::tally
  PROGRAMS TALLY_SHAPES_SUITE=tally_shapes_suite
           TALLY_FIXTURE_NO_UNWINDING=tally_fixture_no_unwinding)
target_include_directories(tally_shapes_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)

# Misuse gets a sentence (g++ only, as for the other misuse snippets).
if(COMMAND tally_misuse)
  tally_misuse(fixture_attributes_out_of_order 1 "TALLY_CASE_F ${attrs_sentence}")
  tally_misuse(rows_not_a_table 1
    "TALLY_CASES takes its rows as an array, a std::array, a std::vector or another range with std::size and random access")
  tally_misuse(rows_label_not_text 1
    "a row's `label` member names its case: it must convert to std::string_view")
endif()
