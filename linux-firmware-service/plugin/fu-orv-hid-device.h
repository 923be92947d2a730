/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#pragma once

#include <fwupdplugin.h>

/* Declares FuOrvHidDevice as a final type built on FuHidrawDevice, so it cannot be subclassed. */
#define FU_TYPE_ORV_HID_DEVICE (fu_orv_hid_device_get_type())
G_DECLARE_FINAL_TYPE(FuOrvHidDevice, fu_orv_hid_device, FU, ORV_HID_DEVICE, FuHidrawDevice)
