/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "config.h"

#include <string.h>

#include "fu-orv-hid-common.h"

/* offsets and lengths are 32-bit: sums of two fit in 64 bits */
#define FU_ORV_HID_MAX_SEEK_OFFSET ((gint64)1 << 31)

static guint16
fu_orv_hid_read_u16(const guint8 *buf, gsize offset)
{
	return (guint16)(buf[offset] | (buf[offset + 1] << 8));
}

static guint32
fu_orv_hid_read_u32(const guint8 *buf, gsize offset)
{
	return (guint32)buf[offset] | ((guint32)buf[offset + 1] << 8) |
	       ((guint32)buf[offset + 2] << 16) | ((guint32)buf[offset + 3] << 24);
}

/* header texts are 8-bit, one byte a character, ended by the first zero */
static gchar *
fu_orv_hid_latin1_text(const guint8 *buf, gsize bufsz)
{
	GString *str = g_string_new(NULL);
	for (gsize i = 0; i < bufsz && buf[i] != 0; i++)
		g_string_append_unichar(str, buf[i]);
	return g_string_free(str, FALSE);
}

void
fu_orv_hid_image_clear(FuOrvHidImage *image)
{
	g_free(image->product);
	g_free(image->manufacturer);
	g_free(image->version);
	memset(image, 0, sizeof(*image));
}

static FuOrvHidRefusal
fu_orv_hid_refuse(FuOrvHidRefusal refusal, gchar **reason, gchar *text)
{
	if (reason != NULL)
		*reason = text;
	else
		g_free(text);
	return refusal;
}

/* the signed regions must lie inside the file and apart from the signature field */
static gchar *
fu_orv_hid_signed_part_outside(const guint8 *hdr, gint64 filesz)
{
	struct {
		const gchar *name;
		gint64 offset;
		gint64 length;
		gboolean is_extension;
	} regions[] = {
	    {"header", 0, FU_ORV_HID_EXTENDED_HEADER_SIZE, FALSE},
	    {"notes",
	     fu_orv_hid_read_u32(hdr, FU_ORV_HID_OFFSET_NOTES_OFFSET),
	     fu_orv_hid_read_u32(hdr, FU_ORV_HID_OFFSET_NOTES_LENGTH),
	     FALSE},
	    {"extension block",
	     fu_orv_hid_read_u32(hdr, FU_ORV_HID_OFFSET_EXTENSION_OFFSET),
	     FU_ORV_HID_EXTENSION_SIZE,
	     TRUE},
	    {"payload",
	     fu_orv_hid_read_u32(hdr, FU_ORV_HID_OFFSET_PAYLOAD_OFFSET),
	     fu_orv_hid_read_u32(hdr, FU_ORV_HID_OFFSET_PAYLOAD_LENGTH),
	     FALSE},
	};
	gint64 field_start = fu_orv_hid_read_u32(hdr, FU_ORV_HID_OFFSET_EXTENSION_OFFSET) +
			     FU_ORV_HID_EXT_OFFSET_SIGNATURE_TAG;
	gint64 field_end =
	    field_start + FU_ORV_HID_EXT_SIGNATURE_FIELD_END - FU_ORV_HID_EXT_OFFSET_SIGNATURE_TAG;

	for (guint i = 0; i < G_N_ELEMENTS(regions); i++) {
		if (regions[i].offset + regions[i].length > filesz)
			return g_strdup_printf(
			    "its signed %s, %" G_GINT64_FORMAT " bytes at %" G_GINT64_FORMAT
			    ", reaches past the end of the file (%" G_GINT64_FORMAT " bytes)",
			    regions[i].name,
			    regions[i].length,
			    regions[i].offset,
			    filesz);
	}
	for (guint i = 0; i < G_N_ELEMENTS(regions); i++) {
		if (!regions[i].is_extension && regions[i].length > 0 &&
		    regions[i].offset < field_end &&
		    field_start < regions[i].offset + regions[i].length)
			return g_strdup_printf("its signed %s, %" G_GINT64_FORMAT
					       " bytes at %" G_GINT64_FORMAT
					       ", overlaps the signature (%" G_GINT64_FORMAT
					       " bytes at %" G_GINT64_FORMAT ")",
					       regions[i].name,
					       regions[i].length,
					       regions[i].offset,
					       field_end - field_start,
					       field_start);
	}
	return NULL;
}

/**
 * fu_orv_hid_image_parse:
 * @buf: the whole file
 * @bufsz: its size
 * @image: what the file holds, filled when it is accepted
 * @reason: (out) (optional): why it is refused, in the updater's words
 *
 * Checks a firmware file as the updater does before anything is sent: the header, the payload's
 * place in the file, the signature field's place and the payload's digest. A signature itself is
 * not judged here (the cabinet's signature vouches for the file).
 *
 * Returns: %FU_ORV_HID_REFUSAL_NONE when the file is accepted
 **/
FuOrvHidRefusal
fu_orv_hid_image_parse(const guint8 *buf, gsize bufsz, FuOrvHidImage *image, gchar **reason)
{
	gint64 filesz = (gint64)bufsz;
	guint32 payload_length;
	gint64 payload_offset;
	gint64 sent;
	gsize own_block_bytes = 0;
	const guint8 *block = NULL;
	gboolean signed_file = FALSE;

	if (reason != NULL)
		*reason = NULL;
	if (bufsz < FU_ORV_HID_BASIC_HEADER_SIZE)
		return fu_orv_hid_refuse(FU_ORV_HID_REFUSAL_TOO_SHORT,
					 reason,
					 g_strdup_printf("too short (%" G_GINT64_FORMAT
							 " bytes; the header alone has %d)",
							 filesz,
							 FU_ORV_HID_BASIC_HEADER_SIZE));
	if (memcmp(buf, FU_ORV_HID_MAGIC, FU_ORV_HID_MAGIC_SIZE) != 0)
		return fu_orv_hid_refuse(
		    FU_ORV_HID_REFUSAL_NO_MAGIC,
		    reason,
		    g_strdup("no magic (the file does not start with \"" FU_ORV_HID_MAGIC "\")"));
	if (fu_orv_hid_read_u16(buf, FU_ORV_HID_OFFSET_VID) == 0 ||
	    fu_orv_hid_read_u16(buf, FU_ORV_HID_OFFSET_PID) == 0)
		return fu_orv_hid_refuse(
		    FU_ORV_HID_REFUSAL_ID_ZERO,
		    reason,
		    g_strdup_printf("vendor id %04x, product id %04x (an id 0 names no device)",
				    fu_orv_hid_read_u16(buf, FU_ORV_HID_OFFSET_VID),
				    fu_orv_hid_read_u16(buf, FU_ORV_HID_OFFSET_PID)));
	payload_length = fu_orv_hid_read_u32(buf, FU_ORV_HID_OFFSET_PAYLOAD_LENGTH);
	payload_offset = fu_orv_hid_read_u32(buf, FU_ORV_HID_OFFSET_PAYLOAD_OFFSET);
	sent = (gint64)(payload_length / FU_ORV_HID_BLOCK_SIZE) * FU_ORV_HID_BLOCK_SIZE;
	if (sent == 0)
		return fu_orv_hid_refuse(FU_ORV_HID_REFUSAL_NO_WHOLE_BLOCK,
					 reason,
					 g_strdup_printf("no whole block of payload (%u bytes; "
							 "a block has %d)",
							 payload_length,
							 FU_ORV_HID_BLOCK_SIZE));
	if (payload_offset >= FU_ORV_HID_MAX_SEEK_OFFSET || payload_offset + sent > filesz)
		return fu_orv_hid_refuse(
		    FU_ORV_HID_REFUSAL_PAYLOAD_OUTSIDE_FILE,
		    reason,
		    g_strdup_printf("payload outside the file (%u bytes at %" G_GINT64_FORMAT
				    ", the file has %" G_GINT64_FORMAT ")",
				    payload_length,
				    payload_offset,
				    filesz));

	/* the file's own extension block: only an extended header naming a 256-byte block */
	if (bufsz >= FU_ORV_HID_EXTENDED_HEADER_SIZE &&
	    buf[FU_ORV_HID_OFFSET_HEADER_TYPE] == FU_ORV_HID_HEADER_TYPE_EXTENDED &&
	    fu_orv_hid_read_u32(buf, FU_ORV_HID_OFFSET_EXTENSION_LENGTH) ==
		FU_ORV_HID_EXTENSION_SIZE) {
		gint64 at = fu_orv_hid_read_u32(buf, FU_ORV_HID_OFFSET_EXTENSION_OFFSET);
		if (at < filesz) {
			block = buf + at;
			own_block_bytes = (gsize)MIN(filesz - at, FU_ORV_HID_EXTENSION_SIZE);
		}
	}
	if (own_block_bytes >= FU_ORV_HID_EXT_OFFSET_SIGNATURE_TAG + 4 &&
	    memcmp(block + FU_ORV_HID_EXT_OFFSET_SIGNATURE_TAG, FU_ORV_HID_SIGNATURE_TAG, 4) == 0) {
		g_autofree gchar *outside = NULL;
		if (own_block_bytes < FU_ORV_HID_EXT_SIGNATURE_FIELD_END)
			return fu_orv_hid_refuse(
			    FU_ORV_HID_REFUSAL_SIGNATURE_CUT_SHORT,
			    reason,
			    g_strdup_printf("signature field cut short (the file ends %u bytes "
					    "into its extension block; the signature field ends "
					    "at byte %d of its %d)",
					    (guint)own_block_bytes,
					    FU_ORV_HID_EXT_SIGNATURE_FIELD_END,
					    FU_ORV_HID_EXTENSION_SIZE));
		outside = fu_orv_hid_signed_part_outside(buf, filesz);
		if (outside != NULL)
			return fu_orv_hid_refuse(FU_ORV_HID_REFUSAL_SIGNED_PART_OUTSIDE,
						 reason,
						 g_strdup_printf("signed, but %s", outside));
		signed_file = TRUE;
	}

	/* a whole block of this file's own vouches for the payload it was packed with */
	if (own_block_bytes == FU_ORV_HID_EXTENSION_SIZE &&
	    memcmp(block + FU_ORV_HID_EXT_OFFSET_DIGEST_TAG, FU_ORV_HID_DIGEST_TAG, 4) == 0) {
		gboolean matches = FALSE;
		if (payload_offset + payload_length <= filesz) {
			guint8 digest[FU_ORV_HID_EXT_DIGEST_SIZE] = {0};
			gsize digestsz = sizeof(digest);
			g_autoptr(GChecksum) csum = g_checksum_new(G_CHECKSUM_SHA256);
			g_checksum_update(csum, buf + payload_offset, payload_length);
			g_checksum_get_digest(csum, digest, &digestsz);
			matches =
			    memcmp(digest, block + FU_ORV_HID_EXT_OFFSET_DIGEST, digestsz) == 0;
		}
		if (!matches)
			return fu_orv_hid_refuse(FU_ORV_HID_REFUSAL_DAMAGED,
						 reason,
						 g_strdup("damaged: its payload does not match the "
							  "SHA-256 digest it was packed with"));
	}

	if (image != NULL) {
		gint64 delay = 0;
		fu_orv_hid_image_clear(image);
		image->vid = fu_orv_hid_read_u16(buf, FU_ORV_HID_OFFSET_VID);
		image->pid = fu_orv_hid_read_u16(buf, FU_ORV_HID_OFFSET_PID);
		image->product = fu_orv_hid_latin1_text(buf + FU_ORV_HID_OFFSET_PRODUCT,
							FU_ORV_HID_SIZE_PRODUCT);
		image->manufacturer = fu_orv_hid_latin1_text(buf + FU_ORV_HID_OFFSET_MANUFACTURER,
							     FU_ORV_HID_SIZE_MANUFACTURER);
		image->version = fu_orv_hid_latin1_text(buf + FU_ORV_HID_OFFSET_VERSION,
							FU_ORV_HID_SIZE_VERSION);
		/* an int32; a negative delay waits not at all, a block cut short gives what it has
		 */
		if (own_block_bytes >= FU_ORV_HID_EXT_OFFSET_DELAY + 4)
			delay = (gint32)fu_orv_hid_read_u32(block, FU_ORV_HID_EXT_OFFSET_DELAY);
		image->completion_delay_ms =
		    (guint32)CLAMP(delay, 0, FU_ORV_HID_MAX_COMPLETION_DELAY_SECONDS) * 1000;
		image->payload_offset = (gsize)payload_offset;
		image->payload_sent = (gsize)sent;
		image->signed_file = signed_file;
	}
	return FU_ORV_HID_REFUSAL_NONE;
}

/**
 * fu_orv_hid_image_is_for_unit:
 *
 * The updater's rule: a file that gives both a manufacturer and a product names only the units
 * whose strings are exactly those; a file that leaves either empty names every unit on its ids.
 **/
gboolean
fu_orv_hid_image_is_for_unit(const FuOrvHidImage *image,
			     const gchar *unit_manufacturer,
			     const gchar *unit_product)
{
	if (image->manufacturer == NULL || image->manufacturer[0] == '\0' ||
	    image->product == NULL || image->product[0] == '\0')
		return TRUE;
	return g_strcmp0(image->manufacturer, unit_manufacturer) == 0 &&
	       g_strcmp0(image->product, unit_product) == 0;
}

/* the answer to a version request: three bytes, then 8-bit text up to the first zero */
gchar *
fu_orv_hid_version_from_answer(const guint8 *answer, gsize answersz)
{
	if (answersz <= FU_ORV_HID_ANSWER_BYTE_VERSION)
		return g_strdup("");
	return fu_orv_hid_latin1_text(answer + FU_ORV_HID_ANSWER_BYTE_VERSION,
				      answersz - FU_ORV_HID_ANSWER_BYTE_VERSION);
}

/**
 * fu_orv_hid_printable:
 * @utf8: text from the unit or from a firmware file, valid UTF-8
 *
 * The text as the updater prints such text: C0 and C1 controls and DEL as a backslash, x and two
 * hex digits, the invisible format characters (bidirectional overrides and isolates,
 * zero-width characters, the byte order mark) as a backslash, u and four hex digits, and the
 * backslash itself doubled, so that nothing from outside can move a terminal's cursor, hide or
 * reorder text, or pass for an escape.
 *
 * Returns: (transfer full): the printable text
 **/
gchar *
fu_orv_hid_printable(const gchar *utf8)
{
	GString *str = g_string_new(NULL);
	for (const gchar *p = utf8; p != NULL && *p != '\0'; p = g_utf8_next_char(p)) {
		gunichar c = g_utf8_get_char(p);
		gboolean control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
		gboolean format = (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
				  (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
				  (c >= 0xFFF9 && c <= 0xFFFB);
		if (c == '\\')
			g_string_append(str, "\\\\");
		else if (control)
			g_string_append_printf(str, "\\x%02x", c);
		else if (format)
			g_string_append_printf(str, "\\u%04x", c);
		else
			g_string_append_unichar(str, c);
	}
	return g_string_free(str, FALSE);
}
