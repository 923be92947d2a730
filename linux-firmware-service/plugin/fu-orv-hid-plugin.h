/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#pragma once

#include <fwupdplugin.h>

G_DECLARE_FINAL_TYPE(FuOrvHidPlugin, fu_orv_hid_plugin, FU, ORV_HID_PLUGIN, FuPlugin)
