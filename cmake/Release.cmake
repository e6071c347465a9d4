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
