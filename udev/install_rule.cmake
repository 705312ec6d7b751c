# Installs the udev rule with the path its program has in this install (the install's own prefix,
# `cmake --install --prefix` included), and says so when udev reads no rules where it lands.
# Run by `cmake --install` with SDQ_RULE_TEMPLATE, SDQ_RULES_DIR and SDQ_PROGRAM_DIR set.
foreach(variable SDQ_RULES_DIR SDQ_PROGRAM_DIR)
  if(NOT IS_ABSOLUTE "${${variable}}")
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${${variable}}")
  endif()
endforeach()
set(SDQ_USB_CLASS_PROGRAM "${SDQ_PROGRAM_DIR}/sdq-usb-class")
set(rule "${SDQ_RULES_DIR}/70-sensordata-quillmere.rules")
message(STATUS "Installing: $ENV{DESTDIR}${rule}")
configure_file("${SDQ_RULE_TEMPLATE}" "$ENV{DESTDIR}${rule}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${rule}")

# The directories systemd's udev reads rules from.
set(read_by_udev /etc/udev/rules.d /run/udev/rules.d /usr/local/lib/udev/rules.d
  /usr/lib/udev/rules.d /lib/udev/rules.d)
get_filename_component(directory "${SDQ_RULES_DIR}" ABSOLUTE)
list(FIND read_by_udev "${directory}" read)
if(read EQUAL -1)
  message(STATUS "udev reads no rules from ${directory}: for the headset to be yours without "
    "root, copy the rule to /etc/udev/rules.d (sudo cp ${rule} /etc/udev/rules.d/), then sudo "
    "udevadm control --reload, or install with -DSDQ_UDEV_RULES_DIR=/etc/udev/rules.d")
endif()
