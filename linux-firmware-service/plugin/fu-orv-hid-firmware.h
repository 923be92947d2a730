/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#pragma once

#include <fwupdplugin.h>

/* Expands to the GType that the plugin registers with fu_plugin_add_firmware_gtype, so the daemon
   can parse files as this firmware type. */
#define FU_TYPE_ORV_HID_FIRMWARE (fu_orv_hid_firmware_get_type())
/* Final: the instance struct stays private and no subclass may derive from it; the parent is
   FuFirmware. */
G_DECLARE_FINAL_TYPE(FuOrvHidFirmware, fu_orv_hid_firmware, FU, ORV_HID_FIRMWARE, FuFirmware)

FuFirmware *
fu_orv_hid_firmware_new(void);
guint16
fu_orv_hid_firmware_get_vid(FuOrvHidFirmware *self);
guint16
fu_orv_hid_firmware_get_pid(FuOrvHidFirmware *self);
const gchar *
fu_orv_hid_firmware_get_manufacturer(FuOrvHidFirmware *self);
const gchar *
fu_orv_hid_firmware_get_product(FuOrvHidFirmware *self);
guint32
fu_orv_hid_firmware_get_completion_delay(FuOrvHidFirmware *self);
gboolean
fu_orv_hid_firmware_is_for_unit(FuOrvHidFirmware *self,
				const gchar *unit_manufacturer,
				const gchar *unit_product);
