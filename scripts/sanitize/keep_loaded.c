/* Preloaded into every process of a sanitizer run: libraries are never unloaded, so memory
 * that the GL driver and SDL's back ends keep in their own globals stays reachable, and
 * leak reports can still name the library that made an allocation. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
