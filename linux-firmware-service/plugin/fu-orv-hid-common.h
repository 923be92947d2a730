/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#pragma once

#include <glib.h>

/*
 * The firmware file and the report layout, as the Orv Device Updater reads and sends them.
 * Everything is little-endian; texts are 8-bit, zero-padded. This file needs only GLib, so
 * that the updater's own tests can hold these numbers and this parser against its reader.
 */

/* header */
#define FU_ORV_HID_MAGIC		   "ORV DFU"
#define FU_ORV_HID_MAGIC_SIZE		   7
#define FU_ORV_HID_OFFSET_HEADER_TYPE	   7
#define FU_ORV_HID_OFFSET_VERSION_QUERY	   12
#define FU_ORV_HID_OFFSET_VID		   16
#define FU_ORV_HID_OFFSET_PID		   18
#define FU_ORV_HID_OFFSET_PRODUCT	   20
#define FU_ORV_HID_SIZE_PRODUCT		   256
#define FU_ORV_HID_OFFSET_MANUFACTURER	   276
#define FU_ORV_HID_SIZE_MANUFACTURER	   256
#define FU_ORV_HID_OFFSET_VERSION	   532
#define FU_ORV_HID_SIZE_VERSION		   20
#define FU_ORV_HID_OFFSET_NOTES_LENGTH	   552
#define FU_ORV_HID_OFFSET_NOTES_OFFSET	   556
#define FU_ORV_HID_OFFSET_PAYLOAD_LENGTH   564
#define FU_ORV_HID_OFFSET_PAYLOAD_OFFSET   568
#define FU_ORV_HID_OFFSET_EXTENSION_LENGTH 576
#define FU_ORV_HID_OFFSET_EXTENSION_OFFSET 580
#define FU_ORV_HID_BASIC_HEADER_SIZE	   572
#define FU_ORV_HID_EXTENDED_HEADER_SIZE	   956
#define FU_ORV_HID_HEADER_TYPE_EXTENDED	   2

/* the extension block an extended header points at */
#define FU_ORV_HID_EXTENSION_SIZE		256
#define FU_ORV_HID_EXT_OFFSET_DELAY		0
#define FU_ORV_HID_EXT_OFFSET_DIGEST_TAG	4
#define FU_ORV_HID_EXT_OFFSET_DIGEST		8
#define FU_ORV_HID_EXT_DIGEST_SIZE		32
#define FU_ORV_HID_EXT_OFFSET_SIGNATURE_TAG	40
#define FU_ORV_HID_EXT_SIGNATURE_FIELD_END	116
#define FU_ORV_HID_DIGEST_TAG			"SHA2"
#define FU_ORV_HID_SIGNATURE_TAG		"EdPH"
#define FU_ORV_HID_MAX_COMPLETION_DELAY_SECONDS 600

/* the transfer: whole blocks only, each as nine reports of 60 data bytes */
#define FU_ORV_HID_BLOCK_SIZE	       540
#define FU_ORV_HID_CHUNKS_PER_BLOCK    9
#define FU_ORV_HID_CHUNK_SIZE	       60
#define FU_ORV_HID_REPORT_SIZE	       65 /* report id 0, then the 64-byte output report */
#define FU_ORV_HID_INPUT_REPORT_SIZE   64
#define FU_ORV_HID_REPORT_BYTE_COMMAND 1
#define FU_ORV_HID_REPORT_BYTE_CHUNK   2
#define FU_ORV_HID_REPORT_BYTE_DATA    5
#define FU_ORV_HID_ANSWER_BYTE_VERSION 3
#define FU_ORV_HID_COMMAND_FIRMWARE    0x01
#define FU_ORV_HID_COMMAND_VERSION     0x56
#define FU_ORV_HID_VERSION_ANSWER_MS   500
#define FU_ORV_HID_MAX_DRAIN_REPORTS   64
#define FU_ORV_HID_MAX_DRAIN_MS	       100

/* why a file is no firmware file, in the order the check looks */
typedef enum {
	FU_ORV_HID_REFUSAL_NONE,
	FU_ORV_HID_REFUSAL_TOO_SHORT,
	FU_ORV_HID_REFUSAL_NO_MAGIC,
	FU_ORV_HID_REFUSAL_ID_ZERO,
	FU_ORV_HID_REFUSAL_NO_WHOLE_BLOCK,
	FU_ORV_HID_REFUSAL_PAYLOAD_OUTSIDE_FILE,
	FU_ORV_HID_REFUSAL_SIGNATURE_CUT_SHORT,
	FU_ORV_HID_REFUSAL_SIGNED_PART_OUTSIDE,
	FU_ORV_HID_REFUSAL_DAMAGED,
} FuOrvHidRefusal;

/* what a firmware file holds; the offsets point into the buffer it was parsed from */
typedef struct {
	guint16 vid;
	guint16 pid;
	gchar *product;	     /* the header's texts, Latin-1 decoded to UTF-8 */
	gchar *manufacturer; /* empty when the file names every unit on its ids */
	gchar *version;
	guint32 completion_delay_ms; /* at most 600 s; 0 without an extension block */
	gsize payload_offset;
	gsize payload_sent;   /* whole blocks only: a partial last block is never sent */
	gboolean signed_file; /* carries a signature (judged by the updater, not here) */
} FuOrvHidImage;

void
fu_orv_hid_image_clear(FuOrvHidImage *image);

FuOrvHidRefusal
fu_orv_hid_image_parse(const guint8 *buf, gsize bufsz, FuOrvHidImage *image, gchar **reason);

gboolean
fu_orv_hid_image_is_for_unit(const FuOrvHidImage *image,
			     const gchar *unit_manufacturer,
			     const gchar *unit_product);

gchar *
fu_orv_hid_version_from_answer(const guint8 *answer, gsize answersz);

gchar *
fu_orv_hid_printable(const gchar *utf8);
