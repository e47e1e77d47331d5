# The package's own tests run the plugin as installed (pip install ./python), like a team's suite.
pytest_plugins = ["pytester"]
