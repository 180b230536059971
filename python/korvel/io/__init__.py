"""Reading meshes and taking them from other libraries (korvel.io.interop). Importing this
package imports nothing heavy: each module imports what it converts from only when asked to."""
