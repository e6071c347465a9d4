# Each folder's libraries are compiled against the include tree of their layer
# (BUILD/layers/FOLDER; pluvo-publish's folders: BUILD/layers/publish_FOLDER, above
# every layer of the service): a header of the same or a lower layer is found, one of a
# higher layer is not. Compiles one probe per row with the compiler of the build.
# usage: cmake -DCXX=... -DBUILD=... -P layer_includes.cmake
set(rows
  # layer|header|found
  "platform|log/install_log.h|NO"
  "log|platform/clock.h|YES"
  "log|config/service_settings.h|NO"
  "log|codes/log_codes.h|NO"
  "security|log/install_log.h|NO"
  "config|log/install_log.h|YES"
  "config|server/player_type.h|NO"
  "server|config/service_settings.h|YES"
  "server|update/update_state.h|NO"
  "update|server/player_update.h|YES"
  "update|task/task_registrar.h|NO"
  "update|app/dispatcher.h|NO"
  "task|update/update_state.h|YES"
  "task|app/commands.h|NO"
  "app|task/task_registrar.h|YES"
  "app|codes/log_codes.h|NO"
  "codes|app/dispatcher.h|YES"
  "codes|tools/publish/text/text_escape.h|NO"
  "publish_text|codes/log_codes.h|YES"
  "publish_text|tools/publish/description/release_description.h|NO"
  "publish_description|tools/publish/signing/package_signing.h|NO"
  "publish_signing|tools/publish/tree/tree_lint.h|NO"
  "publish_tree|tools/publish/signing/package_signing.h|YES"
  "publish_tree|tools/publish/description/release_description.h|YES"
  "publish_tree|tools/publish/forecast/forecast_fleet.h|NO"
  "publish_tree|tools/diag/explain.h|NO"
  "publish_forecast|tools/publish/text/text_escape.h|YES"
  "publish_forecast|tools/publish/tree/tree_lint.h|NO"
  "publish_forecast|tools/publish/policy/policy_values.h|YES"
  "publish_policy|tools/publish/tree/tree_lint.h|NO"
  "publish_policy|tools/publish/forecast/forecast_fleet.h|NO"
  "publish_main|tools/publish/forecast/forecast_fleet.h|YES"
  "publish_main|tools/publish/tree/tree_lint.h|YES"
  "publish_main|tools/diag/explain.h|NO")
set(failures 0)
foreach(line IN LISTS rows)
  string(REPLACE "|" ";" row "${line}")
  list(GET row 0 layer)
  list(GET row 1 header)
  list(GET row 2 expected)
  set(probe ${BUILD}/layer-probes/${layer}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -I${BUILD}/layers/${layer} -I${BUILD}/generated
            -isystem ${BUILD}/external-include ${probe}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(expected STREQUAL "YES" AND NOT result EQUAL 0)
    message(SEND_ERROR "${layer}/ does not compile with ${header}:\n${errors}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "NO" AND (result EQUAL 0 OR NOT errors MATCHES "${header}: No such file"))
    message(SEND_ERROR "${layer}/ is not refused ${header} as a missing header:\n${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer rows failed")
endif()
