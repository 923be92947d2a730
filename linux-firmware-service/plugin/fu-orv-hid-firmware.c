/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "config.h"

#include "fu-orv-hid-common.h"
#include "fu-orv-hid-firmware.h"

/* Holds the parsed header; the image's strings belong to this object and are released in finalize
   through fu_orv_hid_image_clear. */
struct _FuOrvHidFirmware {
	FuFirmware parent_instance;
	FuOrvHidImage image;
};

G_DEFINE_TYPE(FuOrvHidFirmware, fu_orv_hid_firmware, FU_TYPE_FIRMWARE)

static void
fu_orv_hid_firmware_export(FuFirmware *firmware, FuFirmwareExportFlags flags, XbBuilderNode *bn)
{
	FuOrvHidFirmware *self = FU_ORV_HID_FIRMWARE(firmware);
	fu_xmlb_builder_insert_kv(bn, "manufacturer", self->image.manufacturer);
	fu_xmlb_builder_insert_kv(bn, "product", self->image.product);
	/* The completion delay goes out in hex; it is 0 when the file has no extension block. */
	fu_xmlb_builder_insert_kx(bn, "completion_delay_ms", self->image.completion_delay_ms);
	fu_xmlb_builder_insert_kb(bn, "signed", self->image.signed_file);
}

/* Reads the whole stream into one buffer, lets fu_orv_hid_image_parse judge it, then keeps only
   the validated payload slice as the firmware bytes. */
static gboolean
fu_orv_hid_firmware_parse(FuFirmware *firmware,
			  GInputStream *stream,
			  FuFirmwareParseFlags flags,
			  GError **error)
{
	FuOrvHidFirmware *self = FU_ORV_HID_FIRMWARE(firmware);
	gsize streamsz = 0;
	gsize bufsz = 0;
	const guint8 *buf;
	g_autofree gchar *reason = NULL;
	g_autofree gchar *version = NULL;
	g_autoptr(GBytes) blob = NULL;
	g_autoptr(GBytes) payload = NULL;

	/* the whole file is judged, and what is sent is what was judged */
	if (!fu_input_stream_size(stream, &streamsz, error))
		return FALSE;
	blob = fu_input_stream_read_bytes(stream, 0x0, streamsz, NULL, error);
	if (blob == NULL)
		return FALSE;
	buf = g_bytes_get_data(blob, &bufsz);
	/* On refusal the parser fills reason, which is carried into the error text. */
	if (fu_orv_hid_image_parse(buf, bufsz, &self->image, &reason) != FU_ORV_HID_REFUSAL_NONE) {
		g_set_error(error,
			    FWUPD_ERROR,
			    FWUPD_ERROR_INVALID_FILE,
			    "not a firmware file: %s",
			    reason);
		return FALSE;
	}
	/* The slice keeps a reference to blob, so it outlives the local; its length is whole 540-byte
	   blocks only, e.g. a 1200-byte payload gives 2 blocks, 1080 bytes sent, and the trailing 120
	   are dropped. */
	payload =
	    g_bytes_new_from_bytes(blob, self->image.payload_offset, self->image.payload_sent);
	fu_firmware_set_bytes(firmware, payload);
	/* Made printable the same way setup prepares the unit's answered version, so the two can be
	   compared. */
	version = fu_orv_hid_printable(self->image.version);
	fu_firmware_set_version(firmware, version);
	fu_firmware_set_id(firmware, FU_FIRMWARE_ID_PAYLOAD);
	return TRUE;
}

guint16
fu_orv_hid_firmware_get_vid(FuOrvHidFirmware *self)
{
	/* A wrong type yields 0, which prepare_firmware then sees as an id mismatch. */
	g_return_val_if_fail(FU_IS_ORV_HID_FIRMWARE(self), 0);
	return self->image.vid;
}

guint16
fu_orv_hid_firmware_get_pid(FuOrvHidFirmware *self)
{
	g_return_val_if_fail(FU_IS_ORV_HID_FIRMWARE(self), 0);
	return self->image.pid;
}

const gchar *
fu_orv_hid_firmware_get_manufacturer(FuOrvHidFirmware *self)
{
	g_return_val_if_fail(FU_IS_ORV_HID_FIRMWARE(self), NULL);
	return self->image.manufacturer;
}

const gchar *
fu_orv_hid_firmware_get_product(FuOrvHidFirmware *self)
{
	g_return_val_if_fail(FU_IS_ORV_HID_FIRMWARE(self), NULL);
	return self->image.product;
}

guint32
fu_orv_hid_firmware_get_completion_delay(FuOrvHidFirmware *self)
{
	g_return_val_if_fail(FU_IS_ORV_HID_FIRMWARE(self), 0);
	return self->image.completion_delay_ms;
}

/* Compares the file's strings with the unit's; per the header, an empty manufacturer means the ids
   alone decide. */
gboolean
fu_orv_hid_firmware_is_for_unit(FuOrvHidFirmware *self,
				const gchar *unit_manufacturer,
				const gchar *unit_product)
{
	g_return_val_if_fail(FU_IS_ORV_HID_FIRMWARE(self), FALSE);
	return fu_orv_hid_image_is_for_unit(&self->image, unit_manufacturer, unit_product);
}

/* The image starts zeroed, as GObject instance memory does, until parse fills it. */
static void
fu_orv_hid_firmware_init(FuOrvHidFirmware *self)
{
}

static void
fu_orv_hid_firmware_finalize(GObject *object)
{
	FuOrvHidFirmware *self = FU_ORV_HID_FIRMWARE(object);
	fu_orv_hid_image_clear(&self->image);
	G_OBJECT_CLASS(fu_orv_hid_firmware_parent_class)->finalize(object);
}

static void
fu_orv_hid_firmware_class_init(FuOrvHidFirmwareClass *klass)
{
	GObjectClass *object_class = G_OBJECT_CLASS(klass);
	FuFirmwareClass *firmware_class = FU_FIRMWARE_CLASS(klass);
	object_class->finalize = fu_orv_hid_firmware_finalize;
	firmware_class->parse = fu_orv_hid_firmware_parse;
	firmware_class->export = fu_orv_hid_firmware_export;
}

/* Created empty in prepare_firmware, then filled by fu_firmware_parse_stream. */
FuFirmware *
fu_orv_hid_firmware_new(void)
{
	return FU_FIRMWARE(g_object_new(FU_TYPE_ORV_HID_FIRMWARE, NULL));
}
