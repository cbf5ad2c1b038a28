# The window's translations, embedded in its library under :/i18n/: ours (translations/*.ts) and
# Qt's own Chinese one, for its standard buttons and file dialogs. The build machine's lrelease
# compiles ours, so that the cross build, whose Qt has no translation tools, embeds the same.
set(PSU_QT_TRANSLATIONS /usr/share/qt6/translations CACHE PATH
    "The folder of Qt's own translations (Debian qt6-translations-l10n)")
find_program(PSU_LRELEASE lrelease HINTS /usr/lib/qt6/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(PSU_LUPDATE lupdate HINTS /usr/lib/qt6/bin NO_CMAKE_FIND_ROOT_PATH)

function(psu_embed_translations target)
  set(_dir ${CMAKE_BINARY_DIR}/i18n)
  set(_qt ${PSU_QT_TRANSLATIONS}/qtbase_zh_CN.qm)
  if(NOT EXISTS ${_qt})
    message(FATAL_ERROR "${_qt} not found: install qt6-translations-l10n")
  endif()
  set(_files)
  foreach(_language IN ITEMS en)
    set(_ts ${CMAKE_SOURCE_DIR}/translations/psu_${_language}.ts)
    set(_qm ${_dir}/psu_${_language}.qm)
    add_custom_command(OUTPUT ${_qm} COMMAND ${PSU_LRELEASE} -silent ${_ts} -qm ${_qm}
                       DEPENDS ${_ts} VERBATIM)
    list(APPEND _files ${_qm})
  endforeach()
  configure_file(${_qt} ${_dir}/qtbase_zh_CN.qm COPYONLY)
  list(APPEND _files ${_dir}/qtbase_zh_CN.qm)
  qt_add_resources(${target} psu_translations PREFIX /i18n BASE ${_dir} FILES ${_files})

  # Refreshes the texts to translate from the sources: cmake --build <dir> --target translations
  if(PSU_LUPDATE)
    add_custom_target(translations
      COMMAND ${PSU_LUPDATE} -silent -locations none -no-obsolete -target-language en ${CMAKE_SOURCE_DIR}/ui
              ${CMAKE_SOURCE_DIR}/app -ts ${CMAKE_SOURCE_DIR}/translations/psu_en.ts
      VERBATIM)
  endif()
endfunction()
