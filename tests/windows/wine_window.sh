# Shared by the device round's window cases, inside the testbed: the end-to-end helpers, and
# screenshots of a window Wine has been made to repaint.
. "$ORV_LIB"
# shot NAME: the window repainted (Wine 8 shows a JUCE window's first paint only), then a
# screenshot into NAME.png
shot() { "$wine" "$ORV_REPAINT_EXE" "Orv Device Updater" </dev/null >/dev/null 2>&1; screenshot "$1.png"; }
# wait_shot NAME X Y RRGGBB TIMEOUT_S: repainted screenshots until the pixel is about that colour
wait_shot() {
    for _ in $(seq $(($5 * 4))); do
        shot "$1"
        pixel_near "$1.png" "$2" "$3" "$4" 6 && return 0
        sleep 0.25
    done
    return 1
}
# close_app: the drawn close button; the program must end (else closed.txt says so); its exit
# code goes to app.code
close_app() {
    click_at "$closeX" "$closeY"
    wait_for_exit "$app" 60 || { echo "the window did not close" >closed.txt; exit 1; }
    wait "$app"
    echo $? >app.code
}
