/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "config.h"

#include "fu-orv-hid-device.h"
#include "fu-orv-hid-firmware.h"
#include "fu-orv-hid-plugin.h"

struct _FuOrvHidPlugin {
	FuPlugin parent_instance;
};

G_DEFINE_TYPE(FuOrvHidPlugin, fu_orv_hid_plugin, FU_TYPE_PLUGIN)

static void
fu_orv_hid_plugin_init(FuOrvHidPlugin *self)
{
}

static void
fu_orv_hid_plugin_constructed(GObject *obj)
{
	FuPlugin *plugin = FU_PLUGIN(obj);
	fu_plugin_add_udev_subsystem(plugin, "hidraw");
	fu_plugin_add_device_gtype(plugin, FU_TYPE_ORV_HID_DEVICE);
	fu_plugin_add_firmware_gtype(plugin, NULL, FU_TYPE_ORV_HID_FIRMWARE);
}

static void
fu_orv_hid_plugin_class_init(FuOrvHidPluginClass *klass)
{
	FuPluginClass *plugin_class = FU_PLUGIN_CLASS(klass);
	plugin_class->constructed = fu_orv_hid_plugin_constructed;
}

#ifdef FU_ORV_HID_MODULE
/* built as a loadable module, for a daemon built without this plugin: the daemon names the
 * plugin after the file (libfu_plugin_orv_hid.so) and asks it for its functions here */
void
fu_plugin_init_vfuncs(FuPluginVfuncs *vfuncs)
{
	vfuncs->constructed = fu_orv_hid_plugin_constructed;
}
#endif
