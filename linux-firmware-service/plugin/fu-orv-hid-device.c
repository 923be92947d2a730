/*
 * Copyright 2026 Orv <support@orv.invalid>
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */

#include "config.h"

#include <errno.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "fu-orv-hid-common.h"
#include "fu-orv-hid-device.h"
#include "fu-orv-hid-firmware.h"

/* long enough for the unit to restart and come back on the bus after its firmware */
#define FU_ORV_HID_DEVICE_REMOVE_DELAY	20000 /* ms */
#define FU_ORV_HID_DEVICE_WRITE_TIMEOUT 5000  /* ms */

struct _FuOrvHidDevice {
	FuHidrawDevice parent_instance;
	gchar *manufacturer; /* the unit's own strings, as the file's are compared with */
	gchar *product;
	gboolean locked;
};

G_DEFINE_TYPE(FuOrvHidDevice, fu_orv_hid_device, FU_TYPE_HIDRAW_DEVICE)

static void
fu_orv_hid_device_to_string(FuDevice *device, guint idt, GString *str)
{
	FuOrvHidDevice *self = FU_ORV_HID_DEVICE(device);
	g_autofree gchar *manufacturer = fu_orv_hid_printable(self->manufacturer);
	g_autofree gchar *product = fu_orv_hid_printable(self->product);
	fwupd_codec_string_append(str, idt, "Manufacturer", manufacturer);
	fwupd_codec_string_append(str, idt, "Product", product);
}

static gint
fu_orv_hid_device_get_fd(FuOrvHidDevice *self, GError **error)
{
	FuIOChannel *io_channel = fu_udev_device_get_io_channel(FU_UDEV_DEVICE(self));
	if (io_channel == NULL) {
		g_set_error_literal(error,
				    FWUPD_ERROR,
				    FWUPD_ERROR_INTERNAL,
				    "the unit is not open");
		return -1;
	}
	return fu_io_channel_unix_get_fd(io_channel);
}

/*
 * The Orv Device Updater and orv-flash take an exclusive lock on the unit's node while they
 * write to it or ask it anything; so does this plugin, so that no two programs ever talk to one
 * unit at once and no request lands amid another program's firmware stream.
 */
static gboolean
fu_orv_hid_device_lock(FuOrvHidDevice *self, GError **error)
{
	gint fd = fu_orv_hid_device_get_fd(self, error);
	gint rc;
	if (fd < 0)
		return FALSE;
	do
		rc = flock(fd, LOCK_EX | LOCK_NB);
	while (rc != 0 && errno == EINTR);
	if (rc != 0 && errno == EWOULDBLOCK) {
		g_set_error_literal(error,
				    FWUPD_ERROR,
				    FWUPD_ERROR_BUSY,
				    "the unit is in use by another program (another updater is "
				    "writing to it)");
		return FALSE;
	}
	if (rc != 0) {
		gint errsv = errno;
		g_set_error(error,
			    FWUPD_ERROR,
			    FWUPD_ERROR_INTERNAL,
			    "cannot lock the unit: %s",
			    g_strerror(errsv));
		return FALSE;
	}
	self->locked = TRUE;
	return TRUE;
}

static void
fu_orv_hid_device_unlock(FuOrvHidDevice *self)
{
	FuIOChannel *io_channel = fu_udev_device_get_io_channel(FU_UDEV_DEVICE(self));
	if (!self->locked)
		return;
	self->locked = FALSE;
	if (io_channel != NULL)
		(void)flock(fu_io_channel_unix_get_fd(io_channel), LOCK_UN);
}

/* answers the unit queued before would otherwise be taken for answers to what follows; a unit
 * that keeps sending must not hold the update back */
static void
fu_orv_hid_device_drain_input(FuOrvHidDevice *self, gint fd)
{
	guint8 buf[FU_ORV_HID_INPUT_REPORT_SIZE];
	gint64 end = g_get_monotonic_time() + FU_ORV_HID_MAX_DRAIN_MS * 1000;
	for (guint i = 0; i < FU_ORV_HID_MAX_DRAIN_REPORTS; i++) {
		struct pollfd pfd = {.fd = fd, .events = POLLIN};
		if (poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0)
			break;
		if (read(fd, buf, sizeof(buf)) <= 0)
			break;
		if (g_get_monotonic_time() >= end)
			break;
	}
}

static gchar *
fu_orv_hid_device_exchange_version(FuOrvHidDevice *self, GError **error)
{
	guint8 request[FU_ORV_HID_REPORT_SIZE] = {0x0, FU_ORV_HID_COMMAND_VERSION};
	guint8 answer[FU_ORV_HID_INPUT_REPORT_SIZE] = {0};
	gsize answersz = 0;
	gint fd = fu_orv_hid_device_get_fd(self, error);

	if (fd < 0)
		return NULL;
	fu_orv_hid_device_drain_input(self, fd);
	if (!fu_hidraw_device_set_report(FU_HIDRAW_DEVICE(self),
					 request,
					 sizeof(request),
					 FU_IO_CHANNEL_FLAG_NONE,
					 error)) {
		g_prefix_error_literal(error, "failed to ask the unit for its version: ");
		return NULL;
	}
	if (!fu_udev_device_read(FU_UDEV_DEVICE(self),
				 answer,
				 sizeof(answer),
				 &answersz,
				 FU_ORV_HID_VERSION_ANSWER_MS,
				 FU_IO_CHANNEL_FLAG_SINGLE_SHOT,
				 error)) {
		g_prefix_error_literal(error, "the unit did not answer the version request: ");
		return NULL;
	}
	return fu_orv_hid_version_from_answer(answer, answersz);
}

static gchar *
fu_orv_hid_device_read_version(FuOrvHidDevice *self, GError **error)
{
	gchar *version;
	if (!fu_orv_hid_device_lock(self, error))
		return NULL;
	version = fu_orv_hid_device_exchange_version(self, error);
	fu_orv_hid_device_unlock(self);
	return version;
}

/* a USB string as the kernel gives it, one line; NULL when the unit has none */
static gchar *
fu_orv_hid_device_read_usb_string(FuDevice *usb_device, const gchar *attr)
{
	g_autofree gchar *value = NULL;
	g_autoptr(GError) error_local = NULL;

	value = fu_udev_device_read_sysfs(FU_UDEV_DEVICE(usb_device),
					  attr,
					  FU_UDEV_DEVICE_ATTR_READ_TIMEOUT_DEFAULT,
					  &error_local);
	if (value == NULL) {
		g_debug("no %s string: %s", attr, error_local->message);
		return NULL;
	}
	g_strchomp(value);
	if (!g_utf8_validate(value, -1, NULL)) {
		g_debug("ignoring %s string that is not UTF-8", attr);
		return NULL;
	}
	return g_steal_pointer(&value);
}

static gboolean
fu_orv_hid_device_probe(FuDevice *device, GError **error)
{
	FuOrvHidDevice *self = FU_ORV_HID_DEVICE(device);
	const gchar *device_file;
	g_autofree gchar *serial = NULL;
	g_autoptr(FuDevice) usb_device = NULL;

	/* FuHidrawDevice->probe */
	if (!FU_DEVICE_CLASS(fu_orv_hid_device_parent_class)->probe(device, error))
		return FALSE;

	/* the kernel's own uevent names the node relative to /dev (udevd adds the folder); a
	 * device that arrives by such an event must still be opened where it is */
	device_file = fu_udev_device_get_device_file(FU_UDEV_DEVICE(device));
	if (device_file != NULL && device_file[0] != '/') {
		g_autofree gchar *device_file_abs = NULL;
		if (strchr(device_file, '/') != NULL || g_strcmp0(device_file, "..") == 0) {
			g_autofree gchar *shown = fu_orv_hid_printable(device_file);
			g_set_error(error,
				    FWUPD_ERROR,
				    FWUPD_ERROR_NOT_SUPPORTED,
				    "unexpected device file name %s",
				    shown);
			return FALSE;
		}
		device_file_abs = g_build_filename("/dev", device_file, NULL);
		fu_udev_device_set_device_file(FU_UDEV_DEVICE(device), device_file_abs);
	}

	/* the unit's strings name it, and decide which firmware is for it */
	usb_device = fu_device_get_backend_parent_with_subsystem(device, "usb:usb_device", error);
	if (usb_device == NULL)
		return FALSE;
	g_free(self->manufacturer);
	g_free(self->product);
	self->manufacturer = fu_orv_hid_device_read_usb_string(usb_device, "manufacturer");
	self->product = fu_orv_hid_device_read_usb_string(usb_device, "product");
	serial = fu_orv_hid_device_read_usb_string(usb_device, "serial");
	/* shown as the updater shows a unit's strings; matched as they are */
	if (self->manufacturer != NULL && self->manufacturer[0] != '\0') {
		g_autofree gchar *shown = fu_orv_hid_printable(self->manufacturer);
		fu_device_set_vendor(device, shown);
	}
	if (self->product != NULL && self->product[0] != '\0') {
		g_autofree gchar *shown = fu_orv_hid_printable(self->product);
		fu_device_set_name(device, shown);
	}
	if (serial != NULL && serial[0] != '\0') {
		g_autofree gchar *shown = fu_orv_hid_printable(serial);
		fu_device_set_serial(device, shown);
	}

	/* the update itself waits for the unit to come back and reads its version: there is
	 * nothing left to settle afterwards */
	fu_device_set_acquiesce_delay(device, 0);
	return TRUE;
}

static gboolean
fu_orv_hid_device_setup(FuDevice *device, GError **error)
{
	FuOrvHidDevice *self = FU_ORV_HID_DEVICE(device);
	g_autofree gchar *answer = NULL;
	g_autofree gchar *version = NULL;

	/* FuHidrawDevice->setup */
	if (!FU_DEVICE_CLASS(fu_orv_hid_device_parent_class)->setup(device, error))
		return FALSE;

	answer = fu_orv_hid_device_read_version(self, error);
	if (answer == NULL)
		return FALSE;
	version = fu_orv_hid_printable(answer);
	if (version[0] == '\0') {
		g_set_error_literal(error,
				    FWUPD_ERROR,
				    FWUPD_ERROR_INVALID_DATA,
				    "the unit answered the version request with no version");
		return FALSE;
	}
	fu_device_set_version(device, version);
	return TRUE;
}

static FuFirmware *
fu_orv_hid_device_prepare_firmware(FuDevice *device,
				   GInputStream *stream,
				   FuProgress *progress,
				   FuFirmwareParseFlags flags,
				   GError **error)
{
	FuOrvHidDevice *self = FU_ORV_HID_DEVICE(device);
	FuOrvHidFirmware *orv_firmware;
	g_autoptr(FuFirmware) firmware = fu_orv_hid_firmware_new();

	if (!fu_firmware_parse_stream(firmware, stream, 0x0, flags, error))
		return NULL;

	/* only the unit the file names: its ids, and its strings when the file gives both */
	orv_firmware = FU_ORV_HID_FIRMWARE(firmware);
	if (fu_orv_hid_firmware_get_vid(orv_firmware) != fu_device_get_vid(device) ||
	    fu_orv_hid_firmware_get_pid(orv_firmware) != fu_device_get_pid(device)) {
		g_set_error(error,
			    FWUPD_ERROR,
			    FWUPD_ERROR_INVALID_FILE,
			    "the file is for %04x:%04x, not for this unit (%04x:%04x)",
			    fu_orv_hid_firmware_get_vid(orv_firmware),
			    fu_orv_hid_firmware_get_pid(orv_firmware),
			    fu_device_get_vid(device),
			    fu_device_get_pid(device));
		return NULL;
	}
	if (!fu_orv_hid_firmware_is_for_unit(orv_firmware, self->manufacturer, self->product)) {
		g_autofree gchar *file_unit =
		    fu_orv_hid_printable(fu_orv_hid_firmware_get_product(orv_firmware));
		g_autofree gchar *file_maker =
		    fu_orv_hid_printable(fu_orv_hid_firmware_get_manufacturer(orv_firmware));
		g_set_error(error,
			    FWUPD_ERROR,
			    FWUPD_ERROR_INVALID_FILE,
			    "the file is for \"%s\" by \"%s\", not for this unit",
			    file_unit,
			    file_maker);
		return NULL;
	}
	return g_steal_pointer(&firmware);
}

static gboolean
fu_orv_hid_device_write_blocks(FuOrvHidDevice *self,
			       GBytes *payload,
			       FuProgress *progress,
			       GError **error)
{
	gsize payloadsz = 0;
	const guint8 *data = g_bytes_get_data(payload, &payloadsz);
	guint blocks = payloadsz / FU_ORV_HID_BLOCK_SIZE;
	guint8 report[FU_ORV_HID_REPORT_SIZE] = {0};

	/* the unit takes each 540-byte block as nine reports, the chunk's index before its data */
	fu_progress_set_id(progress, G_STRLOC);
	fu_progress_set_steps(progress, blocks);
	for (guint b = 0; b < blocks; b++) {
		const guint8 *block = data + (gsize)b * FU_ORV_HID_BLOCK_SIZE;
		for (guint c = 0; c < FU_ORV_HID_CHUNKS_PER_BLOCK; c++) {
			report[FU_ORV_HID_REPORT_BYTE_COMMAND] = FU_ORV_HID_COMMAND_FIRMWARE;
			report[FU_ORV_HID_REPORT_BYTE_CHUNK] = (guint8)c;
			memcpy(report + FU_ORV_HID_REPORT_BYTE_DATA,
			       block + c * FU_ORV_HID_CHUNK_SIZE,
			       FU_ORV_HID_CHUNK_SIZE);
			if (!fu_udev_device_write(FU_UDEV_DEVICE(self),
						  report,
						  sizeof(report),
						  FU_ORV_HID_DEVICE_WRITE_TIMEOUT,
						  FU_IO_CHANNEL_FLAG_NONE,
						  error)) {
				g_prefix_error(error,
					       "failed to send block %u of %u: ",
					       b + 1,
					       blocks);
				return FALSE;
			}
		}
		fu_progress_step_done(progress);
	}
	return TRUE;
}

static gboolean
fu_orv_hid_device_write_firmware(FuDevice *device,
				 FuFirmware *firmware,
				 FuProgress *progress,
				 FwupdInstallFlags flags,
				 GError **error)
{
	FuOrvHidDevice *self = FU_ORV_HID_DEVICE(device);
	guint32 delay_ms = fu_orv_hid_firmware_get_completion_delay(FU_ORV_HID_FIRMWARE(firmware));
	gboolean ok;
	gint fd;
	g_autoptr(GBytes) payload = NULL;

	fu_progress_set_id(progress, G_STRLOC);
	fu_progress_add_step(progress, FWUPD_STATUS_DEVICE_WRITE, 95, "write");
	fu_progress_add_step(progress, FWUPD_STATUS_DEVICE_BUSY, 5, "complete");

	payload = fu_firmware_get_bytes(firmware, error);
	if (payload == NULL)
		return FALSE;
	fd = fu_orv_hid_device_get_fd(self, error);
	if (fd < 0)
		return FALSE;

	/* held until the unit has had the time it asks for to take the firmware in */
	if (!fu_orv_hid_device_lock(self, error))
		return FALSE;
	fu_orv_hid_device_drain_input(self, fd);

	/* the unit restarts by itself once the stream ends: set before the first report, so that
	 * the daemon waits for it even when it goes before this returns */
	fu_device_add_flag(device, FWUPD_DEVICE_FLAG_WAIT_FOR_REPLUG);
	ok = fu_orv_hid_device_write_blocks(self, payload, fu_progress_get_child(progress), error);
	if (!ok) {
		fu_device_remove_flag(device, FWUPD_DEVICE_FLAG_WAIT_FOR_REPLUG);
		fu_orv_hid_device_unlock(self);
		return FALSE;
	}
	fu_progress_step_done(progress);

	if (delay_ms > 0)
		fu_device_sleep_full(device, delay_ms, fu_progress_get_child(progress));
	fu_orv_hid_device_unlock(self);
	fu_progress_step_done(progress);
	return TRUE;
}

static void
fu_orv_hid_device_set_progress(FuDevice *self, FuProgress *progress)
{
	fu_progress_set_id(progress, G_STRLOC);
	fu_progress_add_flag(progress, FU_PROGRESS_FLAG_GUESSED);
	fu_progress_add_step(progress, FWUPD_STATUS_DECOMPRESSING, 0, "prepare-fw");
	fu_progress_add_step(progress, FWUPD_STATUS_DEVICE_RESTART, 0, "detach");
	fu_progress_add_step(progress, FWUPD_STATUS_DEVICE_WRITE, 90, "write");
	fu_progress_add_step(progress, FWUPD_STATUS_DEVICE_RESTART, 0, "attach");
	fu_progress_add_step(progress, FWUPD_STATUS_DEVICE_BUSY, 10, "reload");
}

static void
fu_orv_hid_device_init(FuOrvHidDevice *self)
{
	fu_device_set_version_format(FU_DEVICE(self), FWUPD_VERSION_FORMAT_PLAIN);
	fu_device_set_remove_delay(FU_DEVICE(self), FU_ORV_HID_DEVICE_REMOVE_DELAY);
	fu_device_add_protocol(FU_DEVICE(self), "com.orv.hid");
	fu_device_add_flag(FU_DEVICE(self), FWUPD_DEVICE_FLAG_UPDATABLE);
	fu_device_add_flag(FU_DEVICE(self), FWUPD_DEVICE_FLAG_UNSIGNED_PAYLOAD);
	fu_device_add_icon(FU_DEVICE(self), "audio-card");
	fu_udev_device_add_open_flag(FU_UDEV_DEVICE(self), FU_IO_CHANNEL_OPEN_FLAG_READ);
	fu_udev_device_add_open_flag(FU_UDEV_DEVICE(self), FU_IO_CHANNEL_OPEN_FLAG_WRITE);
	fu_udev_device_add_open_flag(FU_UDEV_DEVICE(self), FU_IO_CHANNEL_OPEN_FLAG_NONBLOCK);
}

static void
fu_orv_hid_device_finalize(GObject *object)
{
	FuOrvHidDevice *self = FU_ORV_HID_DEVICE(object);
	g_free(self->manufacturer);
	g_free(self->product);
	G_OBJECT_CLASS(fu_orv_hid_device_parent_class)->finalize(object);
}

static void
fu_orv_hid_device_class_init(FuOrvHidDeviceClass *klass)
{
	GObjectClass *object_class = G_OBJECT_CLASS(klass);
	FuDeviceClass *device_class = FU_DEVICE_CLASS(klass);
	object_class->finalize = fu_orv_hid_device_finalize;
	device_class->to_string = fu_orv_hid_device_to_string;
	device_class->probe = fu_orv_hid_device_probe;
	device_class->setup = fu_orv_hid_device_setup;
	device_class->prepare_firmware = fu_orv_hid_device_prepare_firmware;
	device_class->write_firmware = fu_orv_hid_device_write_firmware;
	device_class->set_progress = fu_orv_hid_device_set_progress;
}
