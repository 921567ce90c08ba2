# The program's icon, drawn once as data/ruxo-skins.svg. Every raster form
# is made from it at build time: PNGs for the icon theme and the Qt dialogs'
# window icon, an .ico for the Windows program's resources.
#   ruxo_icon_pngs: the PNG files, one per size in RUXO_ICON_SIZES
#   ruxo_icon_ico:  the .ico file (Windows builds only)

set(RUXO_ICON_SVG ${PROJECT_SOURCE_DIR}/data/ruxo-skins.svg)
set(RUXO_ICON_SIZES 16 24 32 48 64 128 256)
set(ruxo_icon_dir ${PROJECT_BINARY_DIR}/icons)

# Both tools come from Debian: librsvg2-bin and icoutils.
find_program(RUXO_RSVG_CONVERT rsvg-convert REQUIRED)

set(ruxo_icon_pngs "")
foreach(size ${RUXO_ICON_SIZES})
  set(png ${ruxo_icon_dir}/${size}/ruxo-skins.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ruxo_icon_dir}/${size}
    COMMAND ${RUXO_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${RUXO_ICON_SVG}
    DEPENDS ${RUXO_ICON_SVG}
    COMMENT "Drawing the ${size} px icon")
  list(APPEND ruxo_icon_pngs ${png})
endforeach()

if(WIN32)
  find_program(RUXO_ICOTOOL icotool REQUIRED)
  # The sizes Windows asks for in Explorer, title bars and the taskbar; 256
  # is stored as PNG, as Windows expects.
  set(ruxo_icon_ico ${ruxo_icon_dir}/ruxo-skins.ico)
  add_custom_command(OUTPUT ${ruxo_icon_ico}
    COMMAND ${RUXO_ICOTOOL} --create --output=${ruxo_icon_ico}
            ${ruxo_icon_dir}/16/ruxo-skins.png ${ruxo_icon_dir}/24/ruxo-skins.png
            ${ruxo_icon_dir}/32/ruxo-skins.png ${ruxo_icon_dir}/48/ruxo-skins.png
            --raw=${ruxo_icon_dir}/256/ruxo-skins.png
    DEPENDS ${ruxo_icon_pngs}
    COMMENT "Making the Windows icon")
endif()
add_custom_target(ruxo-icon DEPENDS ${ruxo_icon_pngs} ${ruxo_icon_ico})
