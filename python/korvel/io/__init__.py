"""Files: mesh files and their formats, and series of time steps."""
