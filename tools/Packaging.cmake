# Install rules and the Debian package: the plug-in into /usr/lib/vst, where
# hosts look for VST 2 plug-ins, the LV2 bundle into /usr/lib/lv2, the CLAP
# object into /usr/lib/clap, the VST 3 bundle into /usr/lib/vst3, and the
# tool into /usr/bin. One package per
# target tree: amd64 from the native tree, armhf and arm64 from the cross trees.
# The three plug-ins' VST 2 objects: stereo, mono and side-chain.
install(TARGETS Marrowlight MarrowlightMono MarrowlightSC LIBRARY DESTINATION lib/vst
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The LV2 bundle where LV2 hosts look: /usr/lib/lv2/Marrowlight.lv2.
install(TARGETS MarrowlightLv2 LIBRARY DESTINATION lib/lv2/Marrowlight.lv2
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${MARROWLIGHT_LV2_BUNDLE}/manifest.ttl ${MARROWLIGHT_LV2_BUNDLE}/Marrowlight.ttl
  ${MARROWLIGHT_LV2_BUNDLE}/presets.ttl
  ${MARROWLIGHT_LV2_BUNDLE}/MarrowlightMono.ttl ${MARROWLIGHT_LV2_BUNDLE}/presets-mono.ttl
  ${MARROWLIGHT_LV2_BUNDLE}/MarrowlightSC.ttl ${MARROWLIGHT_LV2_BUNDLE}/presets-sc.ttl
  DESTINATION lib/lv2/Marrowlight.lv2)
# The CLAP object where CLAP hosts look: /usr/lib/clap/Marrowlight.clap.
install(TARGETS MarrowlightClap LIBRARY DESTINATION lib/clap
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The VST 3 bundle as built, its folder links (32-bit ARM) kept as links.
install(DIRECTORY ${MARROWLIGHT_VST3_BUNDLE} DESTINATION lib/vst3
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS marrowlight-render RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/marrowlight)
# The pages the README links to, beside it as in the sources, with the
# pictures and the Elk configurations they show.
set(marrowlight_doc_pages clap.md costs.md engine.md install.md layout.md lv2.md render.md sound.md
  testing.md variants.md vst3.md)
list(TRANSFORM marrowlight_doc_pages PREPEND ${PROJECT_SOURCE_DIR}/docs/)
install(FILES ${marrowlight_doc_pages} DESTINATION share/doc/marrowlight/docs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/plots/response.png ${PROJECT_SOURCE_DIR}/docs/plots/static.png
  ${PROJECT_SOURCE_DIR}/docs/plots/timing.png ${PROJECT_SOURCE_DIR}/docs/plots/ducking.png
  DESTINATION share/doc/marrowlight/docs/plots)
install(FILES ${PROJECT_SOURCE_DIR}/docs/elk/marrowlight.json ${PROJECT_SOURCE_DIR}/docs/elk/marrowlight-vst2.json
  DESTINATION share/doc/marrowlight/docs/elk)

# What Debian wants beside every package's files: the copyright in its
# machine-readable form, the changelog compressed (a native package's
# changelog.gz), and a manual page for the tool, made from its own --help at
# build time so that the two cannot drift apart. The cross trees run the
# tool under their emulator, through a wrapper of the tool's own name, which
# help2man puts in the page.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(marrowlight_package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${marrowlight_package_dir})
set(marrowlight_help_program $<TARGET_FILE:marrowlight-render>)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(marrowlight_help_program ${marrowlight_package_dir}/run/marrowlight-render)
  file(GENERATE OUTPUT ${marrowlight_help_program}
    CONTENT "#!/bin/sh\nexec ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:marrowlight-render> \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endif()
add_custom_command(OUTPUT ${marrowlight_package_dir}/marrowlight-render.1.gz
  COMMAND ${HELP2MAN} --no-info --section=1
    "--name=render audio files through a VST 2 effect and report what it did"
    --output=${marrowlight_package_dir}/marrowlight-render.1 ${marrowlight_help_program}
  COMMAND ${GZIP} -9nf ${marrowlight_package_dir}/marrowlight-render.1
  DEPENDS marrowlight-render
  COMMENT "Manual page of marrowlight-render from its --help" VERBATIM)
add_custom_command(OUTPUT ${marrowlight_package_dir}/changelog.gz
  COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/package/changelog
    > ${marrowlight_package_dir}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/package/changelog)
add_custom_target(package_docs ALL DEPENDS ${marrowlight_package_dir}/marrowlight-render.1.gz
  ${marrowlight_package_dir}/changelog.gz)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/package/copyright ${marrowlight_package_dir}/changelog.gz
  DESTINATION share/doc/marrowlight)
install(FILES ${marrowlight_package_dir}/marrowlight-render.1.gz DESTINATION share/man/man1)

if(CMAKE_CROSSCOMPILING)
  set(marrowlight_deb_arch ${MARROWLIGHT_TARGET})
else()
  set(marrowlight_deb_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marrowlight)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME marrowlight_${PROJECT_VERSION}_${marrowlight_deb_arch})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${marrowlight_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Varnholt <audio@varnholt.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "stereo compressor modelled on an optical gain cell (VST 2, VST 3, LV2 and CLAP plug-in)")
set(CPACK_PACKAGE_DESCRIPTION
  "Marrowlight.so in /usr/lib/vst for VST 2 hosts of this architecture, with
MarrowlightMono.so (one channel) and MarrowlightSC.so (a stereo side-chain
input) beside it, the same three as LV2 plug-ins in
/usr/lib/lv2/Marrowlight.lv2, the stereo one as a CLAP plug-in in
/usr/lib/clap/Marrowlight.clap and as a VST 3 plug-in in
/usr/lib/vst3/Marrowlight.vst3, and marrowlight-render, a command-line host
that renders audio files through it (or any VST 2, VST 3, LV2 or CLAP
effect) and reports levels and gain reduction.")
# Written out rather than computed by dpkg-shlibdeps, which cannot read the
# cross tree's ARM objects. The tool brings its own C++ runtime; the package
# test checks these versions against what the objects need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libsndfile1 (>= 1.0.31), liblilv-0-0 (>= 0.24)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")
include(CPack)
