/* The daemon's build generates config.h for its plugins; the plugin's format code needs none of
   it, so the updater's tests compile it against this empty one. */
