# The version of the programs and of the rocklab package, as PEP 440 (the
# same rules as python/rocklab/versioning.py): a release tag vX.Y on HEAD
# gives X.Y, N commits after it X.Y.postN; without one, the release of the
# file VERSION with the number of commits as dev number. The commit (and a
# dirty tree) is the local label: 0.4.dev237+gd7c2586.dirty.

# rocklab_pep440(OUT DESCRIBE COUNT BASE): DESCRIBE is the output of
# git describe --always --dirty --tags --long, COUNT that of
# git rev-list --count HEAD, BASE the content of VERSION.
function(rocklab_pep440 out describe count base)
  set(tagged "^(.+)-([0-9]+)-g([0-9a-f]+)(-dirty)?$")
  set(untagged "^([0-9a-f]+)(-dirty)?$")
  set(release "^v?([0-9]+(\\.[0-9]+)*)$")
  set(version "")
  if(describe MATCHES "${tagged}")
    set(tag "${CMAKE_MATCH_1}")
    set(n "${CMAKE_MATCH_2}")
    set(hash "${CMAKE_MATCH_3}")
    set(dirty "${CMAKE_MATCH_4}")
    if(tag MATCHES "${release}")
      if(n EQUAL 0)
        set(version "${CMAKE_MATCH_1}")
        if(dirty)
          string(APPEND version "+dirty")
        endif()
        set(${out} "${version}" PARENT_SCOPE)
        return()
      endif()
      set(version "${CMAKE_MATCH_1}.post${n}")
    else()
      set(version "${base}.dev${count}")
    endif()
  elseif(describe MATCHES "${untagged}")
    set(hash "${CMAKE_MATCH_1}")
    set(dirty "${CMAKE_MATCH_2}")
    set(version "${base}.dev${count}")
  else()
    set(${out} "${base}.dev0+unknown" PARENT_SCOPE)
    return()
  endif()
  string(APPEND version "+g${hash}")
  if(dirty)
    string(APPEND version ".dirty")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# rocklab_version(OUT): the version of the checkout at PROJECT_SOURCE_DIR;
# BASE.dev0+unknown outside a checkout. A new commit reconfigures the build,
# so that the programs never report an older commit.
function(rocklab_version out)
  file(STRINGS "${PROJECT_SOURCE_DIR}/VERSION" base LIMIT_COUNT 1)
  string(STRIP "${base}" base)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    set(${out} "${base}.dev0+unknown" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --tags --long
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE describe_status ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE count_status ERROR_QUIET)
  if(NOT describe_status EQUAL 0 OR NOT count_status EQUAL 0)
    set(${out} "${base}.dev0+unknown" PARENT_SCOPE)
    return()
  endif()
  # HEAD and the branch it names (loose or packed) are what a commit changes.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir --git-common-dir
                          --symbolic-full-name HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" dirs "${dirs}")
  list(LENGTH dirs n_dirs)
  if(n_dirs EQUAL 3)
    list(GET dirs 0 git_dir)
    list(GET dirs 1 common_dir)
    list(GET dirs 2 ref)
    get_filename_component(common_dir "${common_dir}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    foreach(f "${git_dir}/HEAD" "${common_dir}/${ref}" "${common_dir}/packed-refs")
      if(EXISTS "${f}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
      endif()
    endforeach()
  endif()
  rocklab_pep440(version "${describe}" "${count}" "${base}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# cmake -DDESCRIBE=... -DCOUNT=... -DBASE=... -P RocklabVersion.cmake prints
# the version of those inputs (the tests compare it with the package's).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  rocklab_pep440(v "${DESCRIBE}" "${COUNT}" "${BASE}")
  message("${v}")
endif()
