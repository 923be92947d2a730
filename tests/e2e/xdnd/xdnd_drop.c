/* Drops files onto a window through the X drag-and-drop protocol (XDND), as a file manager
 * does: enter, position, and, when the window accepts, drop; the file list is served as
 * text/uri-list from the XdndSelection whenever the window asks for it.
 *
 * Usage: orv-xdnd-drop WINDOW X Y PATH...   (X Y: where, in root coordinates)
 * Exit: 0 dropped and finished, 1 the window refused the drag (nothing dropped), 2 the window
 * is not XDND-aware or did not answer in 10 s, 3 usage or no display. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>

static Display* display;
static char* uris;

/* Ends the program with its answer printed and flushed: a sanitizer's exit report must not
 * lose it, and nothing is left for a leak check to report. */
static int finish (int code, const char* answer)
{
    if (answer != NULL)
        printf ("%s\n", answer);

    fflush (stdout);
    free (uris);
    XCloseDisplay (display);
    return code;
}
static Window source, target;
static Atom aware, enter, position, status, drop, finished, leave, selection, actionCopy, uriList;

static void sendMessage (Atom type, long l1, long l2, long l3, long l4)
{
    XEvent event;
    memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) source;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent (display, target, False, NoEventMask, &event);
    XFlush (display);
}

/* The next event, or 0 after the deadline. */
static int nextEvent (XEvent* event, const struct timeval* deadline)
{
    while (! XPending (display))
    {
        struct timeval now, left;
        gettimeofday (&now, NULL);

        if (! timercmp (&now, deadline, <))
            return 0;

        timersub (deadline, &now, &left);
        fd_set fds;
        FD_ZERO (&fds);
        FD_SET (ConnectionNumber (display), &fds);
        select (ConnectionNumber (display) + 1, &fds, NULL, NULL, &left);
    }

    XNextEvent (display, event);
    return 1;
}

static void serveSelection (const XSelectionRequestEvent* request, const char* uris)
{
    XEvent reply;
    memset (&reply, 0, sizeof (reply));
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request->display;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.time = request->time;
    reply.xselection.property = None;

    if (request->selection == selection && request->target == uriList)
    {
        const Atom property = request->property != None ? request->property : request->target;
        XChangeProperty (display, request->requestor, property, uriList, 8, PropModeReplace,
                         (const unsigned char*) uris, (int) strlen (uris));
        reply.xselection.property = property;
    }

    XSendEvent (display, request->requestor, False, NoEventMask, &reply);
    XFlush (display);
}

int main (int argc, char** argv)
{
    if (argc < 5 || (display = XOpenDisplay (NULL)) == NULL)
    {
        fprintf (stderr, "usage: orv-xdnd-drop WINDOW X Y PATH...\n");
        return 3;
    }

    target = (Window) strtoul (argv[1], NULL, 0);
    const long x = atol (argv[2]), y = atol (argv[3]);

    /* file URIs, each ended by CR LF; characters outside the unreserved set are escaped */
    size_t size = 1;
    for (int i = 4; i < argc; ++i)
        size += 7 + 3 * strlen (argv[i]) + 2;
    uris = calloc (1, size);
    char* out = uris;
    for (int i = 4; i < argc; ++i)
    {
        out += sprintf (out, "file://");
        for (const unsigned char* p = (const unsigned char*) argv[i]; *p; ++p)
            out += (strchr ("/-_.~", *p) != NULL || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')
                    || (*p >= '0' && *p <= '9'))
                       ? sprintf (out, "%c", *p)
                       : sprintf (out, "%%%02X", *p);
        out += sprintf (out, "\r\n");
    }

    aware = XInternAtom (display, "XdndAware", False);
    enter = XInternAtom (display, "XdndEnter", False);
    position = XInternAtom (display, "XdndPosition", False);
    status = XInternAtom (display, "XdndStatus", False);
    drop = XInternAtom (display, "XdndDrop", False);
    finished = XInternAtom (display, "XdndFinished", False);
    leave = XInternAtom (display, "XdndLeave", False);
    selection = XInternAtom (display, "XdndSelection", False);
    actionCopy = XInternAtom (display, "XdndActionCopy", False);
    uriList = XInternAtom (display, "text/uri-list", False);

    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;

    if (XGetWindowProperty (display, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                            &data)
            != Success
        || data == NULL || count == 0)
    {
        fprintf (stderr, "orv-xdnd-drop: window 0x%lx is not XDND-aware\n", (unsigned long) target);
        if (data != NULL)
            XFree (data);
        return finish (2, NULL);
    }

    long version = *(long*) data < 5 ? *(long*) data : 5;
    XFree (data);

    source = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (display, selection, source, CurrentTime);

    sendMessage (enter, version << 24, (long) uriList, 0, 0);
    sendMessage (position, 0, (x << 16) | (y & 0xffff), CurrentTime, (long) actionCopy);

    struct timeval deadline;
    gettimeofday (&deadline, NULL);
    deadline.tv_sec += 10;
    int dropped = 0;
    XEvent event;

    while (nextEvent (&event, &deadline))
    {
        if (event.type == SelectionRequest)
        {
            serveSelection (&event.xselectionrequest, uris);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == status && ! dropped)
        {
            if ((event.xclient.data.l[1] & 1) == 0)
            {
                sendMessage (leave, 0, 0, 0, 0);
                return finish (1, "refused");
            }

            sendMessage (drop, 0, CurrentTime, 0, 0);
            dropped = 1;
        }
        else if (event.type == ClientMessage && event.xclient.message_type == finished)
        {
            return finish (0, "dropped");
        }
    }

    fprintf (stderr, "orv-xdnd-drop: no answer from window 0x%lx\n", (unsigned long) target);
    return finish (2, NULL);
}
