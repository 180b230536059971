"""Numbers from meshes: summaries and quality figures."""
