# What a release ships and shows, beside the product's own targets: the demo's installer
# (Windows build), the install rules and the packages CPack makes.

# The version the demo's release offers and its installer installs (scripts/demo.sh,
# scripts/demo-server.sh): the installer writes it where the player's registry entry
# keeps it.
set(PLUVO_DEMO_PLAYER_VERSION "11.2.202.233")

if(WIN32)
  add_executable(demo_installer tests/win/tools/demo_installer.cpp)
  target_compile_definitions(demo_installer PRIVATE PLUVO_DEMO_PLAYER_VERSION="${PLUVO_DEMO_PLAYER_VERSION}")
  target_link_libraries(demo_installer PRIVATE advapi32)
  target_link_options(demo_installer PRIVATE -municode ${PLUVO_STATIC_RUNTIME})
endif()

# Installing: the Windows programs (the service and the administrator's companion)
# from the Windows build, pluvo-publish and its man page from a native build
# (tools/publish/CMakeLists.txt).
if(WIN32)
  install(TARGETS PluvoPlayerUpdateService PluvoUpdateDiag RUNTIME DESTINATION . COMPONENT programs)
  # Beside them, for the administrator who unpacks the zip: a short readme, a sample
  # pps.cfg and the companion's help (its copy is checked against the companion's own
  # help by the host tests), with Windows line ends.
  foreach(shipped README.txt pps.cfg PluvoUpdateDiag-help.txt)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/${shipped} ${CMAKE_BINARY_DIR}/shipped/${shipped}
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/shipped/${shipped} DESTINATION . COMPONENT programs)
  endforeach()
  # The administrative templates, in "policy" as PolicyDefinitions lays them out (the ADMX,
  # and each language's ADML in its folder), with Windows line ends too.
  file(GLOB_RECURSE PLUVO_POLICY_TEMPLATES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/resources/policy
       ${CMAKE_SOURCE_DIR}/resources/policy/*.admx ${CMAKE_SOURCE_DIR}/resources/policy/*.adml)
  foreach(template IN LISTS PLUVO_POLICY_TEMPLATES)
    get_filename_component(template_folder ${template} DIRECTORY)
    configure_file(${CMAKE_SOURCE_DIR}/resources/policy/${template} ${CMAKE_BINARY_DIR}/shipped/policy/${template}
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/shipped/policy/${template} DESTINATION policy/${template_folder}
            COMPONENT programs)
  endforeach()
  add_test(NAME build.version_resource
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:PluvoPlayerUpdateService> -DEXPECTED=${PROJECT_VERSION}
                   -DRESOURCE=ON -P ${CMAKE_SOURCE_DIR}/cmake/CheckVersion.cmake)
  # The README's release walkthrough, run as written: its own build folders, a release
  # PKI, nginx on 127.80.90.40 and a Wine client that updates.
  add_test(NAME release_walkthrough
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/publish/walkthrough_test.py --readme ${CMAKE_SOURCE_DIR}/README.md
                   --work ${CMAKE_BINARY_DIR}/walkthrough)
  set_tests_properties(release_walkthrough PROPERTIES TIMEOUT 1800 RUN_SERIAL ON)
  # The zip below as an administrator unpacks it: every file in it, and the companion's
  # help file against what the zip's companion prints under Wine.
  add_test(NAME package.windows_zip
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/build/package_test.py zip ${CMAKE_BINARY_DIR} ${PLUVO_WINE_WORK})
  set_tests_properties(package.windows_zip PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 600)
endif()

# Packages (cpack, after a build): a zip of the Windows programs; a Debian package of
# pluvo-publish, from a release build (preset "release-tools").
set(CPACK_PACKAGE_NAME "pluvo-player-update-service")
set(CPACK_PACKAGE_VENDOR "Pelmarondi")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pluvo Player Update Service and its publishing tools")
set(CPACK_PACKAGE_CONTACT "Pluvo Player release engineering <release@pluvoplayer.example>")
set(CPACK_SOURCE_IGNORE_FILES "/build/;/demo-work/;/bench-work/;/\\\\.git/")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME "win32")
  # A build without PLUVO_TRUSTED_CA (one or more authorities) trusts the build tree's
  # development CA only: its archive says so in its name, so that it is never taken for a
  # release.
  if(PLUVO_TRUSTED_CA)
    set(CPACK_PACKAGE_FILE_NAME "PluvoPlayerUpdateService-${PROJECT_VERSION}-win32")
  else()
    set(CPACK_PACKAGE_FILE_NAME "PluvoPlayerUpdateService-${PROJECT_VERSION}-win32-development-ca")
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGE_NAME "pluvo-publish")
  # The revision of the package (its changelog, packaging/debian/changelog, starts with
  # this version): the package's own changes count apart from the program's.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pluvo Player release tool: signed packages and the update server's tree")
  # The extended description (CPackDeb indents its lines as the control file wants).
  set(CPACK_PACKAGE_DESCRIPTION "pluvo-publish is the release engineer's tool for the Pluvo Player Update
Service. It signs installer packages and makes a release's certificate
authorities, builds the update server's tree from a release description (the
documents every client reads, the packages, and the signed manifest that lists
them), refreshes or revokes that manifest, and checks a built tree with the
service's own code: lint predicts what a client of a given installation is
offered, report writes a release report, and forecast simulates a fleet of
machines taking the release up, hour by hour, with the load the update server
sees.")
  # The binary without its symbols, as a Debian package installs programs, nor the
  # compilers' notes (cmake/DebianStrip.cmake).
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PLUVO_STRIP "${CMAKE_STRIP}")
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianStrip.cmake)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_COMPONENTS_ALL publish)
  set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
include(CPack)
