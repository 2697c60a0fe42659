# How the trees are compiled and linked. The test command builds three trees on two cores; what
# keeps that short is set here, once for every target (the measured savings are in
# docs/build-times.md).

# Each target's sources are compiled together in batches: the heavy headers (Qt, Asio, GoogleTest,
# nlohmann/json) are read, and their templates instantiated and compiled, once per batch instead of
# once per file. A file whose internal names clash with those of another file of its target is kept
# out of the batch with SKIP_UNITY_BUILD_INCLUSION beside its target.
option(KELVARA_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(CMAKE_UNITY_BUILD ${KELVARA_UNITY_BUILD})

# Line tables (-g1) are what a sanitizer report, a backtrace or a profile needs to name file:line;
# full debug information (locals, types) is for a debugger and takes a third of the compile time.
set(KELVARA_DEBUG_INFO lines CACHE STRING "Debug information of RelWithDebInfo and Debug builds: lines or full")
set_property(CACHE KELVARA_DEBUG_INFO PROPERTY STRINGS lines full)
if(KELVARA_DEBUG_INFO STREQUAL "lines")
    add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
elseif(NOT KELVARA_DEBUG_INFO STREQUAL "full")
    message(FATAL_ERROR "KELVARA_DEBUG_INFO is lines or full, not \"${KELVARA_DEBUG_INFO}\"")
endif()

# A faster linker than the system's default: every test program links the device and its libraries,
# and after a change to one file they are all linked again. Empty: the compiler's default.
if(NOT DEFINED CACHE{KELVARA_LINKER})
    find_program(KELVARA_MOLD mold)
    find_program(KELVARA_LLD ld.lld)
    if(KELVARA_MOLD)
        set(default_linker mold)
    elseif(KELVARA_LLD)
        set(default_linker lld)
    else()
        set(default_linker "")
    endif()
endif()
set(KELVARA_LINKER "${default_linker}" CACHE STRING "Linker for -fuse-ld= (mold, lld; empty: the compiler's default)")
if(KELVARA_LINKER)
    add_link_options(-fuse-ld=${KELVARA_LINKER})
endif()

# A tree that runs only the tests of one label (the ThreadSanitizer tree runs those labelled
# own-sync) builds only their programs and what those need: every other target leaves "all".
set(KELVARA_TEST_LABEL "" CACHE STRING "Build only the test programs whose tests carry this label (empty: everything)")

# Records on each test program the labels that its discovered tests carry, for KELVARA_TEST_LABEL;
# the arguments go on unchanged to GoogleTest's own function.
function(gtest_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
    list(FIND arg_PROPERTIES LABELS index)
    if(index GREATER_EQUAL 0)
        math(EXPR index "${index} + 1")
        list(GET arg_PROPERTIES ${index} labels)
        set_property(TARGET ${target} APPEND PROPERTY KELVARA_TEST_LABELS ${labels})
    endif()
    set_property(TARGET ${target} PROPERTY KELVARA_TEST_LABELS_RECORDED ON)
    _gtest_discover_tests(${ARGV})
endfunction()

function(kelvara_targets_below directory result)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        kelvara_targets_below(${subdirectory} below)
        list(APPEND targets ${below})
    endforeach()
    set(${result} ${targets} PARENT_SCOPE)
endfunction()

# Called after every folder is added: with KELVARA_TEST_LABEL set, takes out of "all" each target but
# the test programs of that label. A test program whose labels went unrecorded (GoogleTest's own
# function called past the one above) stops the configuration, so that no labelled test is left
# unbuilt and silently not run.
function(kelvara_build_only_test_label)
    if(NOT KELVARA_TEST_LABEL)
        return()
    endif()
    kelvara_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(kept "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        get_property(discovered TARGET ${target} PROPERTY CTEST_DISCOVERED_TEST_COUNTER SET)
        get_target_property(recorded ${target} KELVARA_TEST_LABELS_RECORDED)
        if(discovered AND NOT recorded)
            message(FATAL_ERROR "The labels of ${target}'s tests were not recorded: KELVARA_TEST_LABEL cannot tell "
                "whether to build it")
        endif()
        get_target_property(labels ${target} KELVARA_TEST_LABELS)
        if(labels AND KELVARA_TEST_LABEL IN_LIST labels)
            list(APPEND kept ${target})
        else()
            set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
        endif()
    endforeach()
    if(NOT kept)
        message(FATAL_ERROR "No test program has tests labelled ${KELVARA_TEST_LABEL}")
    endif()
    list(JOIN kept " " kept)
    message(STATUS "Test programs labelled ${KELVARA_TEST_LABEL}, all that \"all\" builds: ${kept}")
endfunction()

# A static library's file that defines main() is linked only into programs without a main() of their
# own; in a batch with the library's other files it would come along with them, and clash. Such a
# file stays out of its library's batches. Called after every folder is added.
function(kelvara_keep_library_mains_apart)
    kelvara_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
            if(NOT path MATCHES "\\.(cpp|cc|cxx)$" OR NOT EXISTS ${path})
                continue()
            endif()
            file(STRINGS ${path} mains REGEX "^int main\\(")
            if(mains)
                set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()
