# Installs the build into a scratch prefix and fails unless the executable, the desktop file, the
# metainfo and the icons land where desktops look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with ${status}")
endif()
foreach(path
    bin/veltrow
    share/applications/com.marbeck.veltrow.desktop
    share/metainfo/com.marbeck.veltrow.metainfo.xml
    share/icons/hicolor/32x32/apps/com.marbeck.veltrow.png
    share/icons/hicolor/128x128/apps/com.marbeck.veltrow.png
    share/icons/hicolor/256x256/apps/com.marbeck.veltrow.png
    share/icons/hicolor/scalable/apps/com.marbeck.veltrow.svg)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "${path} was not installed")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
